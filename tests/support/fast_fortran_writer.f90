! The FAST cube of tests/readers/fast_fixture.h (eight nodes, six tagged triangles, five
! tetrahedra) and a solution file of its nodes, written as a Fortran program writes them:
! every item one unformatted sequential record, so that the compiler's own framing (a
! 4-byte length before and after) frames them. The grid goes to PATH, the solution file
! (block j holding 10 j + i at node i; FSMACH 0.8, ALPHA 2.5, RE 1.0e6, TIME 1.25) to
! PATH.sol.
!
!   fast_fortran_writer PATH big|little
program fast_fortran_writer
  use fortran_output
  implicit none
  real :: x(8), y(8), z(8), values(8, 5)
  integer :: tri(3, 6), tags(6), tet(4, 5), i, j
  logical :: big

  call open_output('fast_fortran_writer', big)
  x = [0., 1., 1., 0., 0., 1., 1., 0.]
  y = [0., 0., 1., 1., 0., 0., 1., 1.]
  z = [0., 0., 0., 0., 1., 1., 1., 1.]
  tri = reshape([1, 4, 8, 1, 2, 3, 5, 6, 7, 1, 3, 4, 5, 7, 8, 1, 8, 5], [3, 6])
  tags = [5, 1, 2, 1, 2, 5]
  tet = reshape([1, 2, 4, 5, 2, 3, 4, 7, 2, 5, 6, 7, 4, 5, 7, 8, 2, 4, 5, 7], [4, 5])
  write (10) 8, 6, 5
  write (10) x, y, z, tri, tags, tet
  close (10)

  do j = 1, 5
    do i = 1, 8
      values(i, j) = real(10 * j + i)
    end do
  end do
  call open_sibling(11, '.sol', big)
  write (11) 8, 0, 0
  write (11) 0.8, 2.5, 1.0e6, 1.25
  write (11) values
  close (11)
end program fast_fortran_writer
