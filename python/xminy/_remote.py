"""Record files where they live: on a server (http://, https://) or in an
object store (s3://, gs://, ...), read by byte ranges through fsspec.

Indexing reads the labels only: a block at a time while records are small
(many labels a request), one label and the next marker at a time after a
long record (the data records are stepped over, never downloaded). Reading
asks for the data payloads of the records wanted, the ranges of records
that lie one after the other joined into one request.
"""

from __future__ import annotations

import asyncio
import bisect
import re
import weakref
from typing import Any, Sequence

import numpy as np

from . import _records

# Indexing reads this many bytes at once while records are no longer than
# _small_record: a request holds at least sixteen labels then.
_block = 2**20
_small_record = 2**16

# Ranges read at once: payloads whose gap (the next label record, about 80
# bytes) is below _join_gap are asked for in one request of at most _join_max
# bytes. Small records are joined many to a request; large ones go as
# requests of their own, _in_flight at a time in the whole process: an HTTP
# client reads several responses at once faster than one long one, and a
# few at a time faster than a hundred (one thread receives them all).
_join_gap = 2**12
_join_max = 2**20
_in_flight = 8
_read_buffer = 2**20  # see _get_ranges

# Labels after long records are read one small range each, the next where
# the last record ends: while records keep one length, the labels of the
# next records are guessed at that stride and asked for together (eight
# times as many each round, up to _ahead_max; all those to the end at once
# where the rest of the file is a whole number of strides), so that
# indexing waits for a few round trips, not one per record. A guess that
# misses costs one small range. A round's ranges go _ranges_per_request to
# a request (its Range header within the 8 KB a server such as nginx
# takes), the requests all in flight at once.
_ahead_max = 4096
_ahead_growth = 8
_ranges_per_request = 256
_guess_bytes = 4096

# Over HTTP, opening a file asks for its first bytes, whose answer gives its
# length too: the first label and the marker after it (the index's first
# read).
_head_bytes = 128

_content_range = re.compile(r"bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$")
_part_range = re.compile(rb"^content-range:[ \t]*bytes[ \t]+(\d+)-(\d+)/(\d+)[ \t]*\r$", re.I | re.M)
_boundary = re.compile(r'boundary="?([^";]+)"?')


class _Answer:
    """What a server answered to one range: its status, its Content-Range,
    the file's identity it gave (ETag, Last-Modified) and the body."""

    def __init__(self, status, content_range, etag, modified, body, content_type=None):
        self.status, self.content_range, self.etag, self.modified, self.body = status, content_range, etag, modified, body
        self.content_type = content_type


def _byteranges(answer: _Answer) -> list[_Answer] | None:
    """The parts of a multipart/byteranges answer, each an answer of its own
    (its Content-Range and body), or None when the answer is not one."""
    if answer.status != 206 or not (answer.content_type or "").lower().startswith("multipart/byteranges"):
        return None
    found = _boundary.search(answer.content_type)
    if not found:
        return None
    parts = []
    for chunk in answer.body.split(b"--" + found.group(1).encode("latin-1"))[1:]:
        if chunk.startswith(b"--"):
            break  # the closing delimiter
        head, sep, body = chunk.partition(b"\r\n\r\n")
        if not sep:
            return None
        content_range = None
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-range":
                content_range = value.strip()
        body = body[:-2] if body.endswith(b"\r\n") else body
        parts.append(_Answer(206, content_range, answer.etag, answer.modified, body))
    return parts


def _range_request(fs, ranges, close=False) -> dict:
    """The options of a request for `ranges` (Range: bytes=a-b,c-d,...):
    the file system's own (headers, credentials) and the timeout; with
    `close`, on a connection closed after it."""
    kw = dict(fs.kwargs)
    kw["timeout"] = _client_timeout(kw.get("timeout"))
    headers = dict(kw.pop("headers", None) or {})
    headers["Range"] = "bytes=" + ",".join(f"{s}-{e - 1}" for s, e in ranges)
    if close:
        headers["Connection"] = "close"
    kw["headers"] = headers
    return kw


async def _get_ranges(fs, session, url, ranges, close=False):
    """Ranges in one request (_range_request), answered whole."""
    kw = _range_request(fs, ranges, close)
    # A long answer is taken in pieces of up to _read_buffer (aiohttp's 64
    # KiB pauses the connection every few of its reads), where this aiohttp
    # takes the option.
    if _takes_read_bufsize(session):
        kw.setdefault("read_bufsize", max(2**16, min(sum(e - s for s, e in ranges), _read_buffer)))
    async with session.get(fs.encode_url(url), **kw) as r:
        body = await r.read()
        return _Answer(r.status, r.headers.get("Content-Range"), r.headers.get("ETag"), r.headers.get("Last-Modified"),
                       body, r.headers.get("Content-Type"))


# A server that stops sending is given up after this many seconds of silence
# (storage_options={"timeout": seconds} sets another).
_timeout = 60


def _client_timeout(value):
    import aiohttp
    if value is None:
        value = _timeout
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return aiohttp.ClientTimeout(total=None, sock_connect=value, sock_read=value)
    return value


_read_bufsize: bool | None = None


def _takes_read_bufsize(session) -> bool:
    global _read_bufsize
    if _read_bufsize is None:
        import inspect
        try:
            _read_bufsize = "read_bufsize" in inspect.signature(type(session)._request).parameters
        except (AttributeError, TypeError, ValueError):
            _read_bufsize = False
    return _read_bufsize


async def _get_range(fs, session, url, start, end):
    return await _get_ranges(fs, session, url, [(start, end)])


_limits: "weakref.WeakKeyDictionary[Any, asyncio.Semaphore]" = weakref.WeakKeyDictionary()


def _in_flight_on(loop) -> asyncio.Semaphore:
    """The data requests one event loop (fsspec's, which every file of a
    process shares) keeps in flight at once, whichever dask task asks: its
    one thread receives them all, and receives a few at a time faster than
    many."""
    limit = _limits.get(loop)
    if limit is None:
        limit = _limits[loop] = asyncio.Semaphore(_in_flight)
    return limit


def is_url(path: str) -> bool:
    """Whether `path` names a file through fsspec (scheme://...) rather than
    a path of this machine. file:// URLs count as URLs here; local_path()
    gives their path."""
    # A chained URL (simplecache::https://...) is one when its last link is.
    scheme, sep, _ = path.split("::")[-1].partition("://")
    return bool(sep) and scheme.replace("+", "").replace("-", "").replace(".", "").isalnum()


def local_path(url: str) -> str | None:
    """The path of a file:// URL (None for any other)."""
    if url.startswith("file://"):
        from urllib.parse import unquote
        return unquote(url[len("file://"):])
    return None


def _password(url: str) -> str | None:
    from urllib.parse import urlsplit
    try:
        return urlsplit(url).password or None
    except ValueError:
        return None


def _query(url: str) -> str | None:
    from urllib.parse import urlsplit
    try:
        return urlsplit(url).query or None
    except ValueError:
        return None


def shown(url: str, text: str | None = None) -> str:
    """`text` (by default the URL itself) as messages and titles show it:
    the URL's password (user:secret@host) and its query string (a presigned
    URL's signature is there) replaced by ***."""
    text = url if text is None else text
    secret = _password(url)
    if secret:
        text = text.replace(f":{secret}@", ":***@").replace(secret, "***")
    query = _query(url)
    if query:
        text = text.replace(f"?{query}", "?***").replace(query, "***")
    return text


def _words(e: BaseException) -> str:
    """An exception from fsspec or aiohttp in words: its message, or its
    kind where it has none (a dropped connection's error may be bare)."""
    text = str(e).strip()
    kind = type(e).__name__
    if isinstance(e, FileNotFoundError):
        return "the server has no such file (404)" if not text or "://" in text else text
    if kind == "TooManyRedirects":
        return "the server redirects without end (a redirect loop)"
    if isinstance(e, asyncio.TimeoutError):
        return "the server sent nothing within the time allowed (storage_options timeout, in seconds)"
    status = getattr(e, "status", None)
    if isinstance(status, int) and status >= 400:
        return f"the server answered {status} {getattr(e, 'message', '') or ''}".rstrip()
    return f"{kind}: {text}" if text else kind


def _not_found(e: FileNotFoundError) -> bool:
    """Whether fsspec's FileNotFoundError means what it says: it raises one
    for any failure to learn a file's size (a 500, a refused connection, a
    redirect loop), with the real cause beneath."""
    cause = e.__cause__ or e.__context__
    return cause is None or isinstance(cause, FileNotFoundError) or getattr(cause, "status", None) in (404, 410)


def field_words(index: int, offset: int, label: np.ndarray | None = None) -> str:
    """A record named as the listing names it: its field number (from 1),
    byte, and, given the label, its step, name and level."""
    words = f"field {index + 1} (byte {offset})"
    if label is not None:
        name = int(label[2]).to_bytes(4, "little", signed=True).decode("latin-1")
        words += f", step {int(label[1])} {name.rstrip()!r} level {int(label[3])}"
    return words


class Remote:
    """A record file at a URL: its size, ranges read on request, and a
    count of the requests made (for the benchmark). Picklable, so that dask
    workers read through it."""

    def __init__(self, url: str, storage_options: dict[str, Any] | None = None):
        try:
            import fsspec
        except ImportError as missing:
            raise ImportError(f"reading {self.name} needs fsspec (apt-get install python3-fsspec python3-aiohttp)") from missing
        self.url = url
        self.name = shown(url)
        self.storage_options = dict(storage_options or {})
        try:
            self.fs, self.path = fsspec.core.url_to_fs(url, **self.storage_options)
        except ImportError as missing:
            raise ImportError(f"reading {self.name} needs {missing.name or 'a module fsspec names'}: {missing}") from missing
        self._identity: dict[str, str] = {}
        self._head = b""
        if self._http() and self._first_bytes():
            self._start()
            return
        try:
            info = self.fs.info(self.path)
        except FileNotFoundError as e:
            if _not_found(e):
                raise FileNotFoundError(2, "no such file on the server", self.name) from None
            raise OSError(f"{self.name} cannot be read: {self._words(e.__cause__ or e.__context__)}") from None
        except Exception as e:  # aiohttp's, botocore's: words, the URL
            raise OSError(f"{self.name} cannot be read: {self._words(e)}") from None
        size = info.get("size")
        if size is None:
            raise OSError(f"{self.name}: the server does not say how long the file is, so its records cannot be indexed "
                          "by ranges")
        self.size = int(size)
        self._start()

    def _start(self):
        self.requests = 0
        self._multi: bool | None = None  # whether the server answers several ranges at once (None: not asked yet)
        self._forget_guesses()

    def _first_bytes(self) -> bool:
        """Over HTTP, the file's length, identity and first _head_bytes by
        one range request (its Content-Range says the length): one round
        trip where asking for the length (HEAD) and then for the first label
        takes two. False where the answer is not a partial one that says the
        file's length (an empty file, a 404, a server that ignores ranges:
        the length is then asked for as fsspec asks, which says why not in
        its words); a failure to reach the server is said in words here."""
        from fsspec.asyn import sync

        async def first():
            session = await self.fs.set_session()
            async with session.get(self.fs.encode_url(self.path), **_range_request(self.fs, [(0, _head_bytes)])) as r:
                found = _content_range.match(r.headers.get("Content-Range") or "")
                # Nothing of the body is read unless it is the range asked
                # for: a server that ignores ranges would send the whole file.
                if r.status != 206 or not found or found.group(3) == "*" or int(found.group(1)) != 0:
                    return None
                return _Answer(r.status, r.headers.get("Content-Range"), r.headers.get("ETag"),
                               r.headers.get("Last-Modified"), await r.read())
        try:
            answer = sync(self.fs.loop, first)
        except Exception as e:  # aiohttp's: words, the URL
            raise OSError(f"{self.name} cannot be read: {self._words(e)}") from None
        if answer is None:
            return False
        self.size = int(_content_range.match(answer.content_range).group(3))
        body = self._checked(answer, 0, min(_head_bytes, self.size))
        if isinstance(body, BaseException):
            raise OSError(f"{self.name} cannot be read: {self._words(body)}")
        self._head = body
        return True

    def _forget_guesses(self):
        self._guessed: dict[int, bytes] = {}
        self._last: tuple[int, int] | None = None
        self._ahead = 1

    def __getstate__(self):
        return {"url": self.url, "storage_options": self.storage_options, "size": self.size,
                "identity": dict(self._identity)}

    def identity(self, ask: bool = False) -> dict:
        """The server's identity of the file (ETag, Last-Modified) as its
        answers gave it; with `ask`, asked for now by a range of one byte."""
        if ask and self.size:
            self._identity = {}
            self._ranges([0], [1])
        return {k.lower().replace("-", "_"): v for k, v in self._identity.items()}

    def _http(self) -> bool:
        return getattr(self.fs, "protocol", None) in ("http", "https", ("http", "https")) and \
            hasattr(self.fs, "set_session")

    def _ranges(self, starts: Sequence[int], ends: Sequence[int]) -> list:
        """The bytes of each range starts[k]..ends[k], or the exception that
        stands for it. Over HTTP every answer is checked against what was
        asked before a byte of it is used: a partial answer (206) for the
        very range asked, of a file of the indexed length, with a body of
        that length, from the same file (its ETag and Last-Modified, where
        the server gives them, as at the first answer). Other file systems
        answer through fsspec as they do."""
        if not self._http():
            if len(starts) == 1:
                try:
                    return [self.fs.cat_file(self.path, start=starts[0], end=ends[0])]
                except Exception as e:
                    return [e]
            try:
                return self.fs.cat_ranges([self.path] * len(starts), list(starts), list(ends), on_error="return")
            except Exception as e:
                return [e] * len(starts)
        from fsspec.asyn import sync

        # Small ranges (the labels indexing guesses ahead) go in one request
        # where the server answers several ranges at once; else one each.
        if len(starts) > 1 and self._multi is not False and all(e - s <= _guess_bytes for s, e in zip(starts, ends)):
            got = self._multi_ranges(starts, ends)
            if got is not None:
                return got

        async def every():
            session = await self.fs.set_session()
            at_once = _in_flight_on(self.fs.loop)

            async def one(s, e):
                async with at_once:
                    return await _get_range(self.fs, session, self.path, s, e)
            return await asyncio.gather(*[one(s, e) for s, e in zip(starts, ends)], return_exceptions=True)
        try:
            answers = sync(self.fs.loop, every)
        except Exception as e:
            return [e] * len(starts)
        return [a if isinstance(a, BaseException) else self._checked(a, s, e) for a, s, e in zip(answers, starts, ends)]

    def _multi_ranges(self, starts, ends) -> list | None:
        """The ranges by multi-range requests (_ranges_per_request each, all
        in flight at once), each part checked as a single answer is; None
        where the server does not answer so (it is then not asked so
        again).

        Each request goes on a connection of its own, closed after it: on a
        connection kept alive, a server that holds back a response's last
        packet until the client acknowledges the one before (nginx with
        Debian's tcp_nopush on) meets the client's delayed acknowledgement,
        and each answer came 40 ms late; a new connection acknowledges at
        once (on loopback, 245 ranges in 2 ms instead of 44)."""
        from fsspec.asyn import sync

        asked = list(zip(starts, ends))
        groups = [asked[k:k + _ranges_per_request] for k in range(0, len(asked), _ranges_per_request)]

        async def all_at_once():
            session = await self.fs.set_session()
            return await asyncio.gather(*[_get_ranges(self.fs, session, self.path, g, close=True) for g in groups])
        try:
            answers = sync(self.fs.loop, all_at_once)
        except Exception:
            return None
        # Each part as it came, checked whole as a single answer is; a part
        # may hold several of the ranges asked (a server may merge ranges
        # that lie close together).
        spans = []
        for answer in answers:
            plain = self._plain_parts(answer)
            if plain is not None:
                spans += plain
                continue
            found = _byteranges(answer)
            if found is None and answer.status == 206:
                found = [answer]  # the ranges merged into one (RFC 9110 lets a server do so)
            if found is None:
                self._multi = False
                return None
            for part in found:
                got = _content_range.match(part.content_range or "")
                if got:
                    first, end = int(got.group(1)), int(got.group(2)) + 1
                    spans.append((first, end, self._checked(part, first, end)))
        self._multi = True
        # Each range in the part that begins at or before it (sorted: no
        # search of every part for every range).
        spans.sort(key=lambda span: span[0])
        firsts = [span[0] for span in spans]
        out = []
        for s, e in zip(starts, ends):
            at = bisect.bisect_right(firsts, s) - 1
            held = (spans[at][0], spans[at][2]) if at >= 0 and e <= spans[at][1] else None
            if held is None:
                out.append(OSError(f"the server's answer to several ranges lacks bytes {s}-{e - 1}"))
            elif isinstance(held[1], BaseException):
                out.append(held[1])
            else:
                out.append(held[1][s - held[0]:e - held[0]])
        self.requests -= len(starts) - len(groups)
        return out

    def _plain_parts(self, answer: _Answer) -> list | None:
        """The parts (first byte, end, bytes) of a multipart/byteranges
        answer whose every part is as servers send them: a Content-Range
        within this file's length, a body of exactly that length, the next
        delimiter straight after it, the answer from the file indexed (its
        ETag and Last-Modified). None for anything else, which is then read
        part by part and said in words. One pass over the answer: the index
        of a file of long records asks for hundreds of labels at once."""
        kind = answer.content_type or ""
        if answer.status != 206 or not kind.lower().startswith("multipart/byteranges"):
            return None
        found = _boundary.search(kind)
        body = answer.body
        if not found or not isinstance(body, bytes):
            return None
        for key, value in (("ETag", answer.etag), ("Last-Modified", answer.modified)):
            if value is not None and self._identity.setdefault(key, value) != value:
                return None
        delimiter = b"\r\n--" + found.group(1).encode("latin-1")
        at = body.find(delimiter[2:])
        if at < 0:
            return None
        at += len(delimiter) - 2
        spans = []
        while not body.startswith(b"--", at):
            head_end = body.find(b"\r\n\r\n", at)
            got = _part_range.search(body, at, head_end + 2) if head_end >= 0 else None
            if got is None or int(got.group(3)) != self.size:
                return None
            first, end = int(got.group(1)), int(got.group(2)) + 1
            start = head_end + 4
            stop = start + end - first
            if not first < end <= self.size or not body.startswith(delimiter, stop):
                return None
            spans.append((first, end, body[start:stop]))
            at = stop + len(delimiter)
        return spans or None

    def _checked(self, a: _Answer, start: int, end: int):
        asked = f"bytes {start}-{end - 1}/{self.size}"
        if a.status == 404:
            return FileNotFoundError(2, "no such file on the server")
        if a.status == 200 and start == 0 and end == self.size and len(a.body) == self.size:
            pass  # the whole file, asked for whole
        elif a.status == 200:
            return OSError(f"the server ignores ranges: it sent the whole file ({len(a.body)} bytes) for {asked}")
        elif a.status != 206:
            return OSError(f"the server answered {a.status} for {asked}")
        else:
            found = _content_range.match(a.content_range or "")
            if not found:
                return OSError(f"the server's answer for {asked} says no range it holds (Content-Range: "
                               f"{a.content_range!r})")
            first, last, total = int(found.group(1)), int(found.group(2)), found.group(3)
            if total != "*" and int(total) != self.size:
                return OSError(f"the file on the server is now {total} bytes long, not the {self.size} it had when "
                               "it was indexed (open it again)")
            if (first, last) != (start, end - 1):
                return OSError(f"the server sent bytes {first}-{last} for {asked}")
        if len(a.body) != end - start:
            return OSError(f"the server sent {len(a.body)} bytes for {asked}")
        for key, value in (("ETag", a.etag), ("Last-Modified", a.modified)):
            if value is None:
                continue
            known = self._identity.setdefault(key, value)
            if known != value:
                return OSError(f"the file on the server changed since it was indexed (its {key} was {known}, is "
                               f"{value}): open it again")
        return a.body

    def __setstate__(self, state):
        import fsspec
        self.url, self.storage_options, self.size = state["url"], state["storage_options"], state["size"]
        self.name = shown(self.url)
        self.fs, self.path = fsspec.core.url_to_fs(self.url, **self.storage_options)
        self._identity = dict(state.get("identity", {}))
        self._head = b""
        self._start()

    def _words(self, e: BaseException) -> str:
        # The causes are said in these words, not chained: an HTTP client's
        # message may hold the URL with its password.
        return shown(self.url, _words(e))

    def read(self, offset: int, n: int) -> bytes:
        """Bytes offset..offset+n (fewer only at the end of the file), for
        the index: read in order, labels at a steady stride guessed ahead."""
        last, self._last = self._last, (offset, n)
        if offset < len(self._head) and offset + min(n, self.size - offset) <= len(self._head):
            return self._head[offset:offset + n]
        got = self._guessed.pop(offset, None)
        if got is not None and len(got) == min(n, self.size - offset):
            return got
        missed = bool(self._guessed)
        self._guessed.clear()
        # Only labels are guessed (small reads): never a block of data.
        stride = offset - last[0] if last and last[1] == n <= _guess_bytes and offset > last[0] else 0
        self._ahead = 1 if not stride or missed else min(_ahead_growth * self._ahead, _ahead_max)
        if stride and not missed and (self.size - offset) % stride == 0:
            # The rest of the file is a whole number of strides: records of
            # one length to its end, most likely, so all their labels at once.
            self._ahead = max(self._ahead, min((self.size - offset) // stride, _ahead_max))
        starts = [offset + k * stride for k in range(self._ahead if stride else 1) if offset + k * stride < self.size]
        ends = [min(start + n, self.size) for start in starts]
        self.requests += len(starts)
        parts = self._ranges(starts, ends)
        if isinstance(parts[0], BaseException):
            raise _records.RecordError(f"{self.name}: bytes {offset} to {offset + n} could not be read: "
                                       f"{self._words(parts[0])}") from None
        # A guess that failed is asked for again if it is needed.
        self._guessed = {start: part for start, part in zip(starts[1:], parts[1:]) if isinstance(part, bytes)}
        return parts[0]

    def index(self) -> dict:
        """The labels, offsets and ending of the file, read by ranges."""
        return _records.index(self.read, self.size, self.name, _block, _small_record)

    def read_payloads(self, starts: Sequence[int], lengths: Sequence[int], names: Sequence[str],
                      ends: Sequence[int] | None = None) -> list[memoryview]:
        """The byte ranges starts[k]..starts[k]+lengths[k], those that follow
        one another closely asked for in one request; a range that does not
        come whole raises RecordError naming the URL and names[k]. Each is a
        data record's payload: its leading marker is read with it and must
        give the record's length (ends[k] - starts[k], where ends[k], the
        place of its trailing marker, is known: not -1), and where the
        payload is the whole record its trailing marker too, so that bytes
        shifted under a correct answer are never read as values."""
        wanted = list(zip(starts, lengths))
        n = len(wanted)
        whole = [bool(ends is not None and ends[k] >= 0 and ends[k] == starts[k] + lengths[k]) for k in range(n)]
        starts = [int(s) - 4 for s in starts]
        lengths = [int(l) + 4 + (4 if whole[k] else 0) for k, l in enumerate(lengths)]
        framed = self._read_ranges(starts, lengths, names)
        out = []
        for k, view in enumerate(framed):
            payload = int(wanted[k][1])
            record = int(ends[k]) - int(wanted[k][0]) if ends is not None and ends[k] >= 0 else None
            lead = int.from_bytes(view[:4], "big")
            trail = int.from_bytes(view[4 + payload:8 + payload], "big") if whole[k] else None
            if (record is not None and lead != record) or lead < payload or (trail is not None and trail != lead):
                raise _records.RecordError(
                    f"{self.name}: {names[k]}: its data record's markers say {lead}"
                    + (f" and {trail}" if trail is not None and trail != lead else "")
                    + f" bytes where the file held {record if record is not None else f'at least {payload}'} when it "
                    "was indexed: the file changed since, or the server sent other bytes than those asked for")
            out.append(view[4:4 + payload])
        return out

    def _read_ranges(self, starts: Sequence[int], lengths: Sequence[int], names: Sequence[str]) -> list[memoryview]:
        """The byte ranges starts[k]..starts[k]+lengths[k], those that follow
        one another closely asked for in one request; a range that does not
        come whole raises RecordError naming the URL and names[k]."""
        order = np.argsort(np.asarray(starts, dtype=np.int64), kind="stable")
        groups: list[list[int]] = []
        for k in order:
            k = int(k)
            if groups:
                first, last = groups[-1][0], groups[-1][-1]
                end = starts[last] + lengths[last]
                if 0 <= starts[k] - end <= _join_gap and starts[k] + lengths[k] - starts[first] <= _join_max:
                    groups[-1].append(k)
                    continue
            groups.append([k])
        begin = [int(starts[g[0]]) for g in groups]
        finish = [int(starts[g[-1]] + lengths[g[-1]]) for g in groups]
        self.requests += len(groups)
        got = self._ranges(begin, finish)
        out: list[memoryview | None] = [None] * len(starts)
        for g, b, f, data in zip(groups, begin, finish, got):
            if isinstance(data, BaseException):
                raise _records.RecordError(f"{self.name}: {names[g[0]]}" + (f" and the {len(g) - 1} after it" if len(g) > 1 else "") +
                                           f" could not be read: {self._words(data)}") from None
            view = memoryview(data)
            if len(view) > f - b:
                raise _records.RecordError(
                    f"{self.name}: {names[g[0]]}: the server sent {len(view)} bytes for a range of {f - b} (it "
                    "ignores ranges, or the file changed since it was indexed)")
            for k in g:
                lo = int(starts[k]) - b
                hi = lo + int(lengths[k])
                if hi > len(view):
                    raise _records.RecordError(
                        f"{self.name}: {names[k]} is cut short: the server sent {max(len(view) - lo, 0)} of its "
                        f"{int(lengths[k])} bytes (the file is shorter than when it was indexed: open it again)")
                out[k] = view[lo:hi]
        return out  # type: ignore[return-value]

