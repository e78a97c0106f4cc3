// The news before an update: the items new since the last ones shown, read
// with the real curl from an HTTP server on 127.0.0.1 that the test runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Answers every request with one status and body, and counts them.
class FeedServer {
 public:
  // Binds a stream socket to the loopback address with port zero, so the kernel chooses a free
  // port, and getsockname reads that port back into the same address; size is both the input and
  // the output length. On any failure it returns early with port_ still 0, so Up() reports false
  // and no thread is started.
  FeedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only once port_ is known, and it uses this, so the destructor must join it
    // before the members go away.
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before the join, and Serve checks it after each poll of at most 50 ms, so the
  // join waits for one poll and any client in progress. The listening socket is closed only after
  // the thread has stopped using it.
  ~FeedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  // Takes effect from the next request Serve handles; the lock keeps a response from mixing an old
  // status with a new body.
  void Answer(const std::string& status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = body;
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feeds/news/"; }
  int Requests() const { return requests_; }
  bool Up() const { return port_ != 0; }

 private:
  // Handles one client at a time. It waits up to 50 ms for a connection, then reads until the
  // blank line that ends the headers, or until the client closes or fails. It ignores what was
  // asked and writes the current status and body with Connection: close.
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string response;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        response = "HTTP/1.1 " + status_ +
                   "\r\nContent-Type: application/rss+xml\r\nContent-Length: " + std::to_string(body_.size()) +
                   "\r\nConnection: close\r\n\r\n" + body_;
      }
      // write may take fewer bytes than offered, so the loop resumes from at until everything is
      // sent or a write fails.
      for (std::size_t at = 0; at < response.size();) {
        const ssize_t put = ::write(client, response.data() + at, response.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(client);
      ++requests_;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string status_ = "200 OK";
  std::string body_;
};

// An RSS feed of items given as title, link and pubDate.
std::string Feed(const std::vector<std::array<std::string, 3>>& items) {
  // Titles, links and dates go in unescaped, so callers write XML entities themselves, as the
  // test's "&amp;" shows.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Arch Linux: "
      "Recent news updates</title>\n";
  for (const auto& [title, link, date] : items) {
    xml += "<item><title>" + title + "</title><link>" + link + "</link><pubDate>" + date + "</pubDate></item>\n";
  }
  return xml + "</channel></rss>\n";
}

// Dates relative to now, in RFC 822's form.
std::string DaysAgo(int days) {
  // Subtracts whole days of seconds from now; for example, DaysAgo(2) is now minus 172800 seconds.
  // gmtime gives UTC, which the fixed +0000 zone matches.
  const std::time_t when = std::time(nullptr) - days * 24 * 60 * 60;
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&when));
  return date;
}

// Gives only the UTC calendar day of that instant, the form in which the expected output dates
// each item.
std::string DayOf(int days_ago) {
  const std::time_t when = std::time(nullptr) - days_ago * 24 * 60 * 60;
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&when));
  return day;
}

class News : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
    if (!server_.Up()) GTEST_SKIP() << "no server on 127.0.0.1";
    // A reason from PacmanConf skips the test only when the system has an /etc/pacman.conf.
    if (std::string why = PacmanConf(""); !why.empty() && fs::exists("/etc/pacman.conf")) GTEST_SKIP() << why;
    // The real curl goes into bin_ beside the tools registered below, and KEL_NEWS_URL sends kel
    // to this test's server.
    fs::create_symlink("/usr/bin/curl", bin_ + "/curl");
    Env("KEL_NEWS_URL", server_.URL());
    Tool("sudo");
    Tool("pacman");
    Tool("flatpak");
  }

  FeedServer server_;
};

const Words kUpdate = {"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"};

TEST_F(News, NewItemsComeFirstOnceEachThenTheUpdate) {
  const std::string two_days_ago = DaysAgo(2);
  server_.Answer("200 OK",
                 Feed({{"Manual intervention for \x1b[31mfoo", "https://archlinux.org/news/foo/", two_days_ago},
                       {"Old &amp; known", "https://archlinux.org/news/old/", DaysAgo(40)},
                       {"Older, but new to you", "https://archlinux.org/news/bar/", DaysAgo(5)}}));
  // The two remaining items come oldest first, and the control byte in the first title comes out
  // as the four characters \x1b.
  Outcome first = Kel({"update"});
  // The first time, items older than 30 days are old news.
  EXPECT_EQ(first.err, "kel: news since the last update:\n  " + DayOf(5) +
                           " Older, but new to you\n    https://archlinux.org/news/bar/\n  " + DayOf(2) +
                           " Manual intervention for \\x1b[31mfoo\n    https://archlinux.org/news/foo/\n");
  EXPECT_EQ(first.out, "");  // not a terminal: no question
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(Calls(), kUpdate);
  EXPECT_TRUE(fs::exists(home_ + "/.local/state/kel/news"));

  Outcome again = Kel({"update"});
  EXPECT_EQ(again.err, "");
  server_.Answer("200 OK", Feed({{"Newest", "https://archlinux.org/news/new/", DaysAgo(1)},
                                 {"Manual intervention", "https://archlinux.org/news/foo/", two_days_ago}}));
  // A state directory of its own has no record of what was shown, so the same items count as new
  // again there.
  Env("XDG_STATE_HOME", dir_ + "/state");
  EXPECT_NE(Kel({"update"}).err, "");  // a state directory of its own starts over
  Env("XDG_STATE_HOME", std::nullopt);
  // Back on the first state directory, only Newest is new, because the foo item was shown by the
  // first run.
  EXPECT_EQ(Kel({"update", "--noconfirm"}).err,
            "kel: news since the last update:\n  " + DayOf(1) + " Newest\n    https://archlinux.org/news/new/\n");
  // One request per kel run: the first run, again, the other state directory and --noconfirm.
  EXPECT_EQ(server_.Requests(), 4);
}

TEST_F(News, AFeedThatCannotBeHadIsOneWarning) {
  struct Case {
    std::string what;
    std::string status, body;
    std::string url;
    std::string warning;
  };
  const Case cases[] = {
      {"404", "404 Not Found", "", "", "curl: (22) The requested URL returned error: 404"},
      {"no RSS", "200 OK", "<html><body>maintenance</body></html>", "", "not an RSS feed"},
      {"no XML", "200 OK", "{\"items\": []}", "", "not an RSS feed"},
      {"nobody listening", "", "", "http://127.0.0.1:9/", ""},
  };
  // An empty warning marks the case where curl cannot connect; only the message's prefix up to
  // "(7) " and its single line are checked. KEL_NEWS_URL stays changed after that case, so that
  // case must stay last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Answer(c.status, c.body);
    if (!c.url.empty()) Env("KEL_NEWS_URL", c.url);
    Outcome r = Kel({"update"});
    const std::string url = c.url.empty() ? server_.URL() : c.url;
    if (c.warning.empty()) {
      EXPECT_TRUE(r.err.starts_with("kel: WARNING: could not read the news at " + url + ": curl: (7) "));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(r.err, "kel: WARNING: could not read the news at " + url + ": " + c.warning + "\n");
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kUpdate);
    fs::remove(dir_ + "/calls");
  }
}

TEST_F(News, OffAsksNoFeed) {
  server_.Answer("200 OK", Feed({{"New", "https://archlinux.org/news/new/", DaysAgo(1)}}));
  WriteFile("home/.config/kel/config", "news = off\n");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "");
  // With news = off the server is never asked. Since nothing was shown then, the misspelt value
  // below falls back to on and shows the item.
  EXPECT_EQ(server_.Requests(), 0);
  WriteFile("home/.config/kel/config", "news = of\n");
  EXPECT_EQ(Kel({"update"}).err, "kel: WARNING: " + home_ +
                                     "/.config/kel/config:1: unknown news value \"of\" (on or off); using on\n"
                                     "kel: news since the last update:\n  " +
                                     DayOf(1) + " New\n    https://archlinux.org/news/new/\n");
}

}  // namespace
}  // namespace kel::testing
