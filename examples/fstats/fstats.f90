! fstats: a Fortran tool of the family. For every record of a file, its label
! line and, for a field of reals, the mean of its values; then the number of
! records and the termination line.
!
!   fstats FILE [listing]
program fstats
  use xminy
  implicit none
  integer :: ibuf(8 + 130682), nf, count, len, nwds, npack
  real(8) :: g(65341)
  logical :: ok
  nf = 2
  call jclpnt(nf, [1, 6])              ! command line from the Fortran runtime
  count = 0
  do
    call getfld2(1, g, -1, -1, -1, -1, ibuf, 130682, ok)
    if (.not. ok) exit
    count = count + 1
    call prtlab(ibuf)
    if (ibuf(1) /= nc4to8('LABL') .and. ibuf(1) /= nc4to8('CHAR')) then
      call lblchk(len, nwds, npack, ibuf)
      print '(a,i6,a,es15.7)', '       FIELD', count, '  MEAN', sum(g(1:nwds)) / max(nwds, 1)
    end if
  end do
  print '(a,i6,a)', '0', count, ' RECORDS.'
  call xit('FSTATS', 0)
end program
