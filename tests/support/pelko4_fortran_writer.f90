! One Pelko 4 model (as tests/readers/pelko4_geometry_test.cpp builds it for every form),
! written as a Fortran program writes it: the descriptions, the counts and each section one
! unformatted sequential record, framed by the compiler's own 4-byte lengths. A unit cube
! given by its six faces in part 3 as one solid, and a triangle, a bar and a 6-node
! triangle in part 2.
!
!   pelko4_fortran_writer PATH big|little
program pelko4_fortran_writer
  use fortran_output
  implicit none
  character(len=160) :: desc
  integer :: counts(5), ids(9), polys(35), faces(6)
  real :: xyz(3, 11)
  logical :: big

  call open_output('pelko4_fortran_writer', big)

  desc = ' '
  desc(1:13) = '  first line '
  desc(81:91) = 'second line'
  counts = [9, 1, 11, 35, 6]
  xyz = reshape([0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.0, &
                 0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, &
                 2.0, 0.0, 0.0, 3.0, 0.0, 0.0, 2.0, 1.0, 0.0], [3, 11])
  ids = [3, 3, 3, 3, 3, 3, 2, 2, 2]
  ! Each list's last node negated.
  polys = [1, 4, 3, -2, 5, 6, 7, -8, 1, 2, 6, -5, 2, 3, 7, -6, 3, 4, 8, -7, 4, 1, 5, -8, &
           9, 10, -11, 9, -11, 9, 2, 10, 3, 11, -1]
  faces = [1, 2, 3, 4, 5, -6]

  write (10) desc
  write (10) counts
  write (10) xyz
  write (10) ids
  write (10) polys
  write (10) faces
  close (10)
end program pelko4_fortran_writer
