! One multi-zone, iblanked PLOT3D grid (as tests/readers/plot3d_fixture.h writes it for the
! same zones), written as a Fortran program writes it: the zone count, the sizes and each
! zone's coordinates with its iblank values, every item one unformatted sequential record,
! so that the compiler's own framing (a 4-byte length before and after) frames them.
! Single reals go to PATH, double reals to PATH.r8; and a solution (Q) file of the same
! zones to PATH.q: the zone count, the sizes, and per zone a header record (FSMACH 0.75,
! ALPHA 2, RE 3e6, TIME 4.5) and a record of its five variables, variable h at a node
! being h (x + 2 y + 3 z).
! Zone 1 is 3 x 2 x 2 (node 1 blanked, node 2 iblank 2), zone 2 is 2 x 2 x 1 at z = 10;
! node (i, j, k), 0-based, lies at (i, j / 2, 2 k).
!
!   plot3d_fortran_writer PATH big|little
program plot3d_fortran_writer
  use fortran_output
  implicit none
  integer :: dims(6), ib1(12), ib2(4), i, j, k, n, status
  real :: x1(12), y1(12), z1(12), x2(4), y2(4), z2(4), q1(12, 5), q2(4, 5)
  logical :: big
  character(len=4096) :: path

  call open_output('plot3d_fortran_writer', big)
  dims = [3, 2, 2, 2, 2, 1]
  do k = 0, 1
    do j = 0, 1
      do i = 0, 2
        n = 1 + i + 3 * (j + 2 * k)
        x1(n) = real(i)
        y1(n) = 0.5 * real(j)
        z1(n) = 2.0 * real(k)
      end do
    end do
  end do
  do j = 0, 1
    do i = 0, 1
      n = 1 + i + 2 * j
      x2(n) = real(i)
      y2(n) = 0.5 * real(j)
      z2(n) = 10.0
    end do
  end do
  ib1 = 1
  ib1(1) = 0
  ib1(2) = 2
  ib2 = 1

  write (10) 2
  write (10) dims
  write (10) x1, y1, z1, ib1
  write (10) x2, y2, z2, ib2
  close (10)

  call get_command_argument(1, path)
  if (big) then
    open (11, file=trim(path)//'.r8', form='unformatted', access='sequential', status='replace', &
          convert='big_endian', iostat=status)
  else
    open (11, file=trim(path)//'.r8', form='unformatted', access='sequential', status='replace', &
          convert='little_endian', iostat=status)
  end if
  if (status /= 0) stop 1
  call write_q(trim(path)//'.q', big)
  write (11) 2
  write (11) dims
  write (11) dble(x1), dble(y1), dble(z1), ib1
  write (11) dble(x2), dble(y2), dble(z2), ib2
  close (11)

contains
  subroutine write_q(name, big)
    character(len=*), intent(in) :: name
    logical, intent(in) :: big
    integer :: h
    if (big) then
      open (12, file=name, form='unformatted', access='sequential', status='replace', &
            convert='big_endian', iostat=status)
    else
      open (12, file=name, form='unformatted', access='sequential', status='replace', &
            convert='little_endian', iostat=status)
    end if
    if (status /= 0) stop 1
    do h = 1, 5
      q1(:, h) = real(h) * (x1 + 2.0 * y1 + 3.0 * z1)
      q2(:, h) = real(h) * (x2 + 2.0 * y2 + 3.0 * z2)
    end do
    write (12) 2
    write (12) dims
    write (12) 0.75, 2.0, 3.0e6, 4.5
    write (12) q1
    write (12) 0.75, 2.0, 3.0e6, 4.5
    write (12) q2
    close (12)
  end subroutine write_q
end program plot3d_fortran_writer
