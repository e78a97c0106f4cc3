/*
 * Wraps POSIX file descriptors for kel's input and output. It provides stream buffers that retry
 * reads and writes interrupted by a signal and remember the first write error, byte sources over
 * descriptors and streams, and a LineReader that splits input into lines under a length limit.
 * FdOutBuf keeps the failing errno, so that WriteError can report the cause after a flush.
 * LineReader pulls chunks from a ByteSource, reports read errors and overlong lines through err_,
 * and once done_ is set it returns no more lines.
 */
#include "io/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "error/error.h"
#include "text/text.h"

namespace kel::io {

std::string Reason(int errnum) { return text::LowerInitial(std::strerror(errnum)); }

// Builds "OP PATH: reason", for example "read /x: is a directory", with strerror's first letter
// lowercased.
Error FileError(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += Reason(errnum);
  return Error{std::move(message)};
}

// A size of 0 becomes 1: a zero-length read returns 0, which would look like the end of the input.
FdBuf::FdBuf(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

FdBuf::int_type FdBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(buffer_[0]);
    }
    if (n < 0 && errno == EINTR) continue;
    // The end of the input and a read error both come back as eof, and FdBuf records neither.
    return traits_type::eof();
  }
}

FdOutBuf::FdOutBuf(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size == 0 ? 1 : buffer_size) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool FdOutBuf::WriteAll(const char* data, std::size_t size) {
  // Interrupted writes are retried. The first error stops the loop and every later write. A write
  // that returns 0 counts as EIO, so the loop cannot spin forever.
  while (size > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error_ = errno;
    } else if (n == 0) {
      error_ = EIO;
    }
  }
  return error_ == 0;
}

bool FdOutBuf::FlushBuffer() {
  const bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // After a failure the rest is dropped: nothing more reaches the reader.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

FdOutBuf::int_type FdOutBuf::overflow(int_type c) {
  if (!FlushBuffer()) return traits_type::eof();
  // overflow(eof) only flushes, and not_eof reports that the flush succeeded.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdOutBuf::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  const auto size = static_cast<std::size_t>(n);
  // Data that fits is copied into the buffer. Anything larger flushes the buffer and is written
  // directly. Returning 0 makes the ostream mark the failure.
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(n));
    return n;
  }
  if (!FlushBuffer() || !WriteAll(s, size)) return 0;
  return n;
}

// An empty buffer has nothing to fail: a stream whose state was cleared
// after a failure (the install prompt) stays clear through later flushes.
int FdOutBuf::sync() { return pptr() == pbase() || FlushBuffer() ? 0 : -1; }

int WriteError(std::ostream& out) {
  out.flush();
  if (out.good()) return 0;
  if (const auto* buf = dynamic_cast<const FdOutBuf*>(out.rdbuf()); buf != nullptr && buf->Error() != 0) {
    return buf->Error();
  }
  // Any other failure, such as one from a stream that is not an FdOutBuf, is reported as EIO.
  return EIO;
}

void KeepStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    // Only descriptors that are closed (EBADF) are replaced. Without this, a file opened later
    // could take number 1 or 2 and receive output meant for the terminal.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd.
    const int stand_in = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    // A descriptor that landed on another number is closed, so none is left open by mistake.
    if (stand_in >= 0 && stand_in != fd) ::close(stand_in);
  }
}

std::size_t FdSource::Read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    // 0 means end of input. An error is stored for ReadError and also returns 0, so callers check
    // ReadError to tell the two apart.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error_ = errno;
    return 0;
  }
}

std::size_t StreamSource::Read(char* buf, std::size_t n) {
  // A negative count from sgetn is clamped to 0, which looks like end of input.
  return static_cast<std::size_t>(std::max<std::streamsize>(in_->sgetn(buf, static_cast<std::streamsize>(n)), 0));
}

LineReader::LineReader(ByteSource& in, std::string name, std::size_t limit, std::size_t chunk)
    : LineReader(in, std::move(name), false, limit, chunk) {}

LineReader::LineReader(ByteSource& in, std::string name, bool file, std::size_t limit, std::size_t chunk)
    : in_(in), name_(std::move(name)), file_(file), limit_(limit), buffer_(chunk == 0 ? 1 : chunk) {}

LineReader LineReader::OfFile(ByteSource& in, std::string path) {
  // kLineBuffer serves as both the limit and the chunk size. file_ makes error places read
  // "PATH:N" and not "NAME line N".
  return LineReader(in, std::move(path), true, kLineBuffer, kLineBuffer);
}

namespace {

// A limit in the largest unit that divides it: "64 KiB", "1 MiB", "100 bytes".
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
  // For example, 65536 gives "64 KiB" and 0 gives "0 bytes".
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

// lines_ counts the lines already returned, so the number given is that of the line being read.
std::string LineReader::NextLinePlace() const { return name_ + (file_ ? ":" : " line ") + std::to_string(lines_ + 1); }

bool LineReader::Fill() {
  begin_ = 0;
  end_ = in_.Read(buffer_.data(), buffer_.size());
  return end_ > 0;
}

// Pieces of a line that spans chunks gather in carried_. The returned view points into buffer_
// when the line sits inside one chunk, and into carried_ otherwise; either way it is valid only
// until the next call.
bool LineReader::Next(std::string_view& line) {
  if (done_) return false;
  carried_.clear();
  bool carrying = false;
  for (;;) {
    if (begin_ == end_ && !Fill()) {
      done_ = true;
      // A read error takes precedence over a partly read last line, which is then dropped.
      if (int error = in_.ReadError()) {
        err_ = FileError("read", name_, error);
        return false;
      }
      if (!carrying) return false;
      line = carried_;
      break;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken = feed ? static_cast<std::size_t>(feed - start) : available;
    // The line and its line end must fit: a full buffer without a line
    // feed is a line too long, even at the end of the input.
    if (carried_.size() + taken >= limit_) {
      done_ = true;
      err_ = error::Error{NextLinePlace() + ": line longer than " + SizeText(limit_)};
      return false;
    }
    if (!feed) {
      carried_.append(start, taken);
      carrying = true;
      begin_ = end_;
      continue;
    }
    begin_ += taken + 1;
    if (carrying) {
      carried_.append(start, taken);
      line = carried_;
    } else {
      line = std::string_view(start, taken);
    }
    break;
  }
  // Removing one trailing CR lets files with CRLF line ends read the same as files with LF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++lines_;
  return true;
}

bool LineReader::Next(std::string& line) {
  std::string_view view;
  if (!Next(view)) return false;
  line.assign(view);
  return true;
}

// Appends to out without clearing it. On an error, out keeps what was read before it.
Err ReadAll(int fd, std::string_view name, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return std::nullopt;
    } else if (errno != EINTR) {
      return FileError("read", name, errno);
    }
  }
}

int Fd::Open(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs that kel runs. The result is the errno of a
  // failed open, or 0.
  Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd_ < 0 ? errno : 0;
}

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kel::io
