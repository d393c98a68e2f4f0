! A small ANSYS release 5.5 results file written as a Fortran program writes one: every
! record one unformatted sequential write, so that the compiler's own framing (a 4-byte
! length before and after) frames the type word and the values. Two SOLID45 bricks of
! materials 1 and 2 share a face; twelve nodes numbered 10, 20, ... 120; one set holding
! UX, UY, UZ (UX = n, UY = 2n, UZ = -n at node n, 1-based).
!
!   ansys_fortran_writer PATH big|little
!
! "big" opens the file with the big-endian conversion: every integer and double is then
! stored reversed, while characters keep their order, as the format keeps text in int words.
program ansys_fortran_writer
  use fortran_output
  implicit none
  ! Word positions of the records after the standard header and the results header (which
  ! stand at 0 and 103), each int record of n values spanning n + 3 words and each double
  ! record 2n + 3.
  integer(4), parameter :: p_geometry = 146, p_type_index = 189, p_type = 193
  integer(4), parameter :: p_element_index = 296, p_element1 = 301, p_element2 = 322
  integer(4), parameter :: p_nodes = 343, p_equiv = 514, p_ds_index = 529, p_times = 533
  integer(4), parameter :: p_set = 538, p_nodal = 641
  integer(4), parameter :: z = 0
  logical :: big
  character(len=80) :: title, subtitle, set_title
  integer(4) :: k, n
  integer(4) :: type_record(100), set_header(100)
  real(8) :: nodes(7, 12), nodal(3, 12)

  call open_output('ansys_fortran_writer', big)

  title = 'Fortran model'
  subtitle = 'Two bricks'
  set_title = 'Set title'
  ! Standard header: results file kind 12, the release, machine, job and user, the titles.
  write (10) 1_4, 12_4, (z, k = 1, 8), ' 5.5', z, 'FORTRANHOST1', 'FJOB    ', (z, k = 1, 3), &
      'fortranuser ', (z, k = 1, 18), title, subtitle, (z, k = 1, 20)
  ! Results header: highest node number, result nodes, DOFs per node, elements, sets and
  ! the positions of the data-set index, the times, the nodal equivalence table and the
  ! geometry header.
  write (10) 1_4, z, 120_4, 12_4, z, 3_4, z, 2_4, z, 1_4, z, p_ds_index, p_times, z, z, p_equiv, p_geometry, &
      (z, k = 1, 24)
  ! Geometry header: element types, nodes, elements and the positions of the element type
  ! index, the node record and the element index.
  write (10) 1_4, z, 1_4, z, 12_4, 2_4, z, p_type_index, z, p_nodes, z, p_element_index, (z, k = 1, 29)
  write (10) 1_4, p_type
  type_record = 0
  type_record(1) = 1     ! reference number
  type_record(2) = 45    ! SOLID45
  type_record(61) = 8    ! nodes
  type_record(94) = 8    ! stress nodes
  write (10) 1_4, type_record
  write (10) 1_4, p_element1, p_element2
  write (10) 1_4, 1_4, 1_4, 1_4, 1_4, (z, k = 1, 6), 10_4, 20_4, 50_4, 40_4, 70_4, 80_4, 110_4, 100_4
  write (10) 1_4, 2_4, 1_4, 1_4, 2_4, (z, k = 1, 6), 20_4, 30_4, 60_4, 50_4, 80_4, 90_4, 120_4, 110_4
  ! Nodes of a 3 x 2 x 2 lattice: number, x, y, z and three zero angles.
  do n = 1, 12
    nodes(:, n) = [real(8) :: 10 * n, mod(n - 1, 3), mod((n - 1) / 3, 2), (n - 1) / 6, 0, 0, 0]
    nodal(:, n) = [real(8) :: n, 2 * n, -n]
  end do
  write (10) z, nodes
  write (10) 1_4, (10 * n, n = 1, 12)
  write (10) 1_4, p_set
  write (10) z, 0.0_8
  ! Solution header: the nodal solution's position relative to the header (release 5.5),
  ! three DOFs numbered 1, 2, 3, the title.
  set_header = 0
  set_header(11) = p_nodal - p_set
  set_header(20) = 3
  set_header(21:23) = [1, 2, 3]
  write (10) 1_4, set_header(1:50), set_title, set_header(71:100)
  write (10) z, nodal
  close (10)
end program ansys_fortran_writer
