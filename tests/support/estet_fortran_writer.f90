! One ESTET data set (as tests/readers/estet_fixture.h writes it for the same block),
! written as a Fortran program writes it: each item one unformatted sequential record, so
! that the compiler's own record framing (a 4-byte length before and after) frames them.
! A 3 x 2 x 2 block on axis arrays, every node visible, one step of one node scalar.
!
!   estet_fortran_writer PATH big|little
program estet_fortran_writer
  use fortran_output
  implicit none
  integer :: control(100), spare(100), indic(12)
  character(len=800) :: names
  real :: x(3), y(2), z(2), header(3), values(12)
  logical :: big
  integer :: n

  call open_output('estet_fortran_writer', big)

  ! ni, nj, nk, and one node scalar (words 0, 1, 2 and 7, counted from 0).
  control = 0
  control(1) = 3
  control(2) = 2
  control(3) = 2
  control(8) = 1
  spare = 0
  ! Title line 1, the scalar's name and unit, title line 2.
  names = ' '
  names(1:19) = 'Fortran ESTET block'
  names(401:408) = 'Pressure'
  names(545:548) = 'unit'
  names(689:708) = 'written by the tests'
  x = [0.0, 1.0, 2.0]
  y = [0.0, 0.5]
  z = [0.0, 3.0]
  ! The file's -1 marks a visible node.
  indic = -1
  header = [0.25, 0.0, 0.0]
  values = [(real(n), n = 1, 12)]

  write (10) control
  write (10) spare
  write (10) names
  write (10) x
  write (10) y
  write (10) z
  write (10) indic
  write (10) header
  write (10) values
  close (10)
end program estet_fortran_writer
