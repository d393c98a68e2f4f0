! The Abaqus test model (as tests/readers/abaqus_fixture.h writes it) and one increment of
! displacements, written as a Fortran program writes a binary results file: 8-byte words
! gathered into blocks of 512, each block one unformatted sequential record, so that the
! compiler's own record framing (a 4-byte length before and after) frames the blocks.
!
!   abaqus_fortran_writer PATH big|little
!
! "big" opens the file with the big-endian conversion: every 8-byte word is then reversed
! as a whole, so an integer is stored shifted into the word's upper half (it comes out in
! the first 4 bytes) and a text word is stored reversed (it comes out as written).
program abaqus_fortran_writer
  use fortran_output
  implicit none
  integer(8) :: block(512)
  integer :: used = 0
  logical :: big
  integer :: n
  real(8), parameter :: xyz(3, 12) = reshape([real(8) :: 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, &
                                               0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, &
                                               2, 0, 0, 2, 1, 0, 3, 0, 0, 4, 0, 0], [3, 12])

  call open_output('abaqus_fortran_writer', big)
  block = 0

  ! Header and heading.
  call start(1921, 7)
  call put(tw('6.1-2'))
  call put(tw('12-Jan-2'))
  call put(tw('001'))
  call put(tw('10:11:12'))
  call put(iw(5))
  call put(iw(12))
  call put(dw(0.0_8))
  call start(1922, 10)
  call put(tw('Test '))
  call put(tw('model '))
  call put(tw('of the '))
  call put(tw('reader'))
  do n = 1, 6
    call put(tw(''))
  end do
  ! Nodes 10, 20, ... 120.
  do n = 1, 12
    call start(1901, 4)
    call put(iw(10 * n))
    call put(dw(xyz(1, n)))
    call put(dw(xyz(2, n)))
    call put(dw(xyz(3, n)))
  end do
  ! A brick, two shells, a beam and an element of a type the reader does not know.
  call element(101, 'C3D8R', [10, 20, 30, 40, 50, 60, 70, 80])
  call element(102, 'S4', [50, 60, 70, 80])
  call element(103, 'S4', [20, 90, 100, 30])
  call element(104, 'B31', [90, 110])
  call element(105, 'XYZ12', [110, 120])
  ! The sets, SOLID with a continuation record.
  call start(1933, 3)
  call put(tw('SOLID'))
  call put(iw(101))
  call put(iw(102))
  call start(1934, 1)
  call put(iw(103))
  call start(1933, 4)
  call put(tw(' SHELLS'))
  call put(iw(102))
  call put(iw(103))
  call put(iw(104))
  call start(1933, 2)
  call put(tw('TOP'))
  call put(iw(104))
  call finish_increment()
  ! The surfaces TOP (3-D) and EDGE (2-D), two facets each.
  call surface('TOP', 3)
  call facet(101, 2, [50, 60, 70, 80])
  call facet(101, 1, [10, 20, 30])
  call surface('EDGE', 2)
  call facet(102, 1, [50, 60])
  call facet(102, 2, [60, 70])
  ! One increment: the displacement of every node.
  call start(2000, 6)
  call put(dw(1.0_8))
  call put(dw(1.0_8))
  call put(dw(0.0_8))
  call put(dw(0.0_8))
  call put(iw(1))
  call put(iw(1))
  do n = 1, 12
    call start(101, 4)
    call put(iw(10 * n))
    call put(dw(real(10 * n, 8)))
    call put(dw(real(20 * n, 8)))
    call put(dw(real(-10 * n, 8)))
  end do
  call finish_increment()
  if (used > 0) call flush_block()
  close (10)

contains

  ! An integer in the first 4 bytes of its word, the last 4 zero.
  integer(8) function iw(v)
    integer, intent(in) :: v
    if (big) then
      iw = ishft(int(v, 8), 32)
    else
      iw = iand(int(v, 8), int(z'FFFFFFFF', 8))
    end if
  end function

  integer(8) function dw(v)
    real(8), intent(in) :: v
    dw = transfer(v, 0_8)
  end function

  ! Eight characters, blank-padded.
  integer(8) function tw(text)
    character(len=*), intent(in) :: text
    character(len=8) :: c, r
    integer :: k
    c = text
    r = c
    if (big) then
      do k = 1, 8
        r(k:k) = c(9 - k:9 - k)
      end do
    end if
    tw = transfer(r, 0_8)
  end function

  subroutine flush_block()
    write (10) block
    block = 0
    used = 0
  end subroutine

  subroutine put(w)
    integer(8), intent(in) :: w
    used = used + 1
    block(used) = w
    if (used == 512) call flush_block()
  end subroutine

  ! A record's length (its data words and the two leading ones) and key.
  subroutine start(key, words)
    integer, intent(in) :: key, words
    call put(iw(words + 2))
    call put(iw(key))
  end subroutine

  ! The record 2001 that ends an increment; the rest of its block stays empty.
  subroutine finish_increment()
    call start(2001, 0)
    if (used > 0) call flush_block()
  end subroutine

  subroutine element(label, kind, nodes)
    integer, intent(in) :: label
    character(len=*), intent(in) :: kind
    integer, intent(in) :: nodes(:)
    integer :: k
    call start(1900, 2 + size(nodes))
    call put(iw(label))
    call put(tw(kind))
    do k = 1, size(nodes)
      call put(iw(nodes(k)))
    end do
  end subroutine

  subroutine surface(name, dims)
    character(len=*), intent(in) :: name
    integer, intent(in) :: dims
    call start(1501, 4)
    call put(tw(name))
    call put(iw(dims))
    call put(iw(0))
    call put(iw(2))
  end subroutine

  subroutine facet(label, face, nodes)
    integer, intent(in) :: label, face
    integer, intent(in) :: nodes(:)
    integer :: k
    call start(1502, 3 + size(nodes))
    call put(iw(label))
    call put(iw(face))
    call put(iw(size(nodes)))
    do k = 1, size(nodes)
      call put(iw(nodes(k)))
    end do
  end subroutine

end program
