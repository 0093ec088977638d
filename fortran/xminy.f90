! The record-file library for Fortran tools of the family.
!
!   program fstats
!     use xminy
!     integer :: ibuf(8 + 130682), nf
!     real(8) :: g(65341)
!     logical :: ok
!     nf = 2
!     call jclpnt(nf, [1, 6])        ! command line from the Fortran runtime
!     do
!       call getfld2(1, g, -1, -1, -1, -1, ibuf, 130682, ok)
!       if (.not. ok) exit
!       call prtlab(ibuf)
!     end do
!     call xit('FSTATS', 0)
!   end program
!
! Default integers, real(8) arrays and logical flags, as the family writes
! them. Each routine passes its arrays with their sizes, so the library
! checks them; the program's own output is flushed before each call and the
! library's listing before each return, so both appear in the order they
! were made. The program's own print statements go to standard output; the
! library's lines go to unit 6, which a listing file on the command line
! binds elsewhere.
module xminy
  use, intrinsic :: iso_c_binding, only: c_int, c_double, c_char, c_ptr, c_loc, c_null_char, c_null_ptr
  use, intrinsic :: iso_fortran_env, only: output_unit
  implicit none
  private
  public :: jclpnt, getfld2, putfld2, recget, recput, prtlab, xit, lblchk, nc4to8

  interface
    subroutine c_jclpnt(argc, argv, nf, units, nunits) bind(c, name="xminy_c_jclpnt")
      import :: c_int, c_ptr
      integer(c_int), value :: argc
      type(c_ptr), intent(in) :: argv(*)
      integer(c_int), intent(inout) :: nf
      integer(c_int), intent(in) :: units(*)
      integer(c_int), value :: nunits
    end subroutine
    subroutine c_getfld2(nf, g, ng, kind, nstep, name, level, ibuf, nbuf, maxpk, ok) bind(c, name="xminy_c_getfld2")
      import :: c_int, c_double
      integer(c_int), value :: nf, ng, kind, nstep, name, level, nbuf, maxpk
      real(c_double), intent(inout) :: g(*)
      integer(c_int), intent(inout) :: ibuf(*)
      integer(c_int), intent(out) :: ok
    end subroutine
    subroutine c_putfld2(nf, g, ng, ibuf, nbuf, maxpk) bind(c, name="xminy_c_putfld2")
      import :: c_int, c_double
      integer(c_int), value :: nf, ng, nbuf, maxpk
      real(c_double), intent(inout) :: g(*)
      integer(c_int), intent(inout) :: ibuf(*)
    end subroutine
    subroutine c_recget(nfl, kind, nstep, name, level, ibuf, nbuf, maxpk, ok) bind(c, name="xminy_c_recget")
      import :: c_int
      integer(c_int), value :: nfl, kind, nstep, name, level, nbuf, maxpk
      integer(c_int), intent(inout) :: ibuf(*)
      integer(c_int), intent(out) :: ok
    end subroutine
    subroutine c_recput(nf, ibuf, nbuf) bind(c, name="xminy_c_recput")
      import :: c_int
      integer(c_int), value :: nf, nbuf
      integer(c_int), intent(in) :: ibuf(*)
    end subroutine
    subroutine c_prtlab(ibuf, nbuf) bind(c, name="xminy_c_prtlab")
      import :: c_int
      integer(c_int), intent(in) :: ibuf(*)
      integer(c_int), value :: nbuf
    end subroutine
    subroutine c_lblchk(len, nwds, npack, ibuf, nbuf) bind(c, name="xminy_c_lblchk")
      import :: c_int
      integer(c_int), intent(out) :: len, nwds, npack
      integer(c_int), intent(in) :: ibuf(*)
      integer(c_int), value :: nbuf
    end subroutine
    function c_nc4to8(cho4, len) result(code) bind(c, name="xminy_c_nc4to8")
      import :: c_int, c_char
      character(kind=c_char), intent(in) :: cho4(*)
      integer(c_int), value :: len
      integer(c_int) :: code
    end function
    subroutine c_xit(name, len, n) bind(c, name="xminy_c_xit")
      import :: c_int, c_char
      character(kind=c_char), intent(in) :: name(*)
      integer(c_int), value :: len, n
    end subroutine
  end interface

  ! The command line handed to job start, kept for the whole run.
  character(kind=c_char), allocatable, target, save :: arg_text(:)
  type(c_ptr), allocatable, save :: arg_ptrs(:)

contains

  !> jclpnt: job start, with the command line of the Fortran runtime. On
  !> entry nf is the number of units of `units` to use; on return the number
  !> of units bound.
  subroutine jclpnt(nf, units)
    integer, intent(inout) :: nf
    integer, intent(in) :: units(:)
    integer :: argc, i, n, at, total
    character(len=:), allocatable :: one
    argc = command_argument_count() + 1
    total = 0
    do i = 0, argc - 1
      call get_command_argument(i, length=n)
      total = total + n + 1
    end do
    if (allocated(arg_text)) deallocate(arg_text, arg_ptrs)
    allocate(arg_text(total), arg_ptrs(argc + 1))
    at = 1
    do i = 0, argc - 1
      call get_command_argument(i, length=n)
      allocate(character(len=n) :: one)
      if (n > 0) call get_command_argument(i, value=one)
      arg_text(at:at + n - 1) = transfer(one, arg_text(1:n))
      arg_text(at + n) = c_null_char
      arg_ptrs(i + 1) = c_loc(arg_text(at))
      at = at + n + 1
      deallocate(one)
    end do
    arg_ptrs(argc + 1) = c_null_ptr
    flush(output_unit)
    call c_jclpnt(argc, arg_ptrs, nf, units, size(units))
  end subroutine

  !> getfld2: the next field of unit nf matching the keys (-1: any) into g,
  !> its label in ibuf(1:8); ok false when there is none.
  subroutine getfld2(nf, g, kind, nstep, name, level, ibuf, maxpk, ok)
    integer, intent(in) :: nf, kind, nstep, name, level, maxpk
    real(8), intent(inout) :: g(:)
    integer, intent(inout) :: ibuf(:)
    logical, intent(out) :: ok
    integer(c_int) :: got
    flush(output_unit)
    call c_getfld2(nf, g, size(g), kind, nstep, name, level, ibuf, size(ibuf), maxpk, got)
    ok = got /= 0
  end subroutine

  !> putfld2: writes g on unit nf under the label in ibuf(1:8).
  subroutine putfld2(nf, g, ibuf, maxpk)
    integer, intent(in) :: nf, maxpk
    real(8), intent(inout) :: g(:)
    integer, intent(inout) :: ibuf(:)
    flush(output_unit)
    call c_putfld2(nf, g, size(g), ibuf, size(ibuf), maxpk)
  end subroutine

  !> recget: the next record of unit |nfl| matching the keys, in buffer form.
  subroutine recget(nfl, kind, nstep, name, level, ibuf, maxpk, ok)
    integer, intent(in) :: nfl, kind, nstep, name, level, maxpk
    integer, intent(inout) :: ibuf(:)
    logical, intent(out) :: ok
    integer(c_int) :: got
    flush(output_unit)
    call c_recget(nfl, kind, nstep, name, level, ibuf, size(ibuf), maxpk, got)
    ok = got /= 0
  end subroutine

  !> recput: writes the label and data records of ibuf on unit nf.
  subroutine recput(nf, ibuf)
    integer, intent(in) :: nf
    integer, intent(in) :: ibuf(:)
    flush(output_unit)
    call c_recput(nf, ibuf, size(ibuf))
  end subroutine

  !> prtlab: the label line of ibuf(1:8) on the listing.
  subroutine prtlab(ibuf)
    integer, intent(in) :: ibuf(:)
    flush(output_unit)
    call c_prtlab(ibuf, size(ibuf))
  end subroutine

  !> lblchk: the lengths of the field the label describes.
  subroutine lblchk(len, nwds, npack, ibuf)
    integer, intent(out) :: len, nwds, npack
    integer, intent(in) :: ibuf(:)
    flush(output_unit)
    call c_lblchk(len, nwds, npack, ibuf, size(ibuf))
  end subroutine

  !> nc4to8: the label-word value of four characters.
  integer function nc4to8(cho4)
    character(len=*), intent(in) :: cho4
    nc4to8 = c_nc4to8(cho4, len(cho4))
  end function

  !> xit: the termination line, and the end of the run; never returns.
  subroutine xit(name, n)
    character(len=*), intent(in) :: name
    integer, intent(in) :: n
    flush(output_unit)
    call c_xit(name, len(name), n)
  end subroutine

end module xminy
