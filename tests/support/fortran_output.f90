! What the tests' Fortran writers share: their command line, PATH big|little, and the
! output file it names, opened on unit 10 for unformatted sequential records in the byte
! order it names (the compiler then frames every record with its 4-byte lengths).
module fortran_output
  implicit none
contains
  ! Opens the output file; big says whether the big-endian conversion was asked for.
  subroutine open_output(program_name, big)
    character(len=*), intent(in) :: program_name
    logical, intent(out) :: big
    character(len=4096) :: path
    character(len=16) :: order
    integer :: status

    if (command_argument_count() /= 2) then
      write (0, '(a)') 'usage: '//program_name//' PATH big|little'
      stop 2
    end if
    call get_command_argument(1, path)
    call get_command_argument(2, order)
    big = order == 'big'
    if (big) then
      open (10, file=trim(path), form='unformatted', access='sequential', status='replace', &
            convert='big_endian', iostat=status)
    else
      open (10, file=trim(path), form='unformatted', access='sequential', status='replace', &
            convert='little_endian', iostat=status)
    end if
    if (status /= 0) then
      write (0, '(a)') 'cannot open the output file'
      stop 1
    end if
  end subroutine open_output

  ! Opens PATH followed by suffix on the unit, in the byte order of the output file.
  subroutine open_sibling(unit, suffix, big)
    integer, intent(in) :: unit
    character(len=*), intent(in) :: suffix
    logical, intent(in) :: big
    character(len=4096) :: path
    character(len=16) :: order
    integer :: status

    call get_command_argument(1, path)
    order = 'little_endian'
    if (big) order = 'big_endian'
    open (unit, file=trim(path)//suffix, form='unformatted', access='sequential', status='replace', &
          convert=trim(order), iostat=status)
    if (status /= 0) then
      write (0, '(a)') 'cannot open the output file'
      stop 1
    end if
  end subroutine open_sibling
end module fortran_output
