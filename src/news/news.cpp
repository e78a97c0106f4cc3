/*
 * Reads an RSS feed into items with a title, a link and a date, keeps those newer than a stored
 * date in date order, and stores the newest shown date in a small file. A caller parses, passes
 * ReadSeen's date to Newer, and after showing the items calls WriteSeen. Day formats a date as a
 * UTC day.
 */
#include "news/news.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

namespace kel::news {

namespace {

// RFC 822's date, as RSS's pubDate has it: "Tue, 10 Dec 2026 12:00:00 +0000".
std::time_t ParseDate(const char* text) {
  std::tm tm{};
  // With %z, strptime stores the offset in tm_gmtoff, while timegm reads the other fields as UTC.
  // Subtracting the offset gives the instant: "12:00:00 +0200" gives 12:00 UTC minus 7200 s, which
  // is 10:00 UTC.
  const char* end = ::strptime(text, "%a, %d %b %Y %H:%M:%S %z", &tm);
  // A missing pubDate reaches here as an empty string and fails the same way, so it yields 0.
  if (end == nullptr) return 0;
  const long offset = tm.tm_gmtoff;
  return ::timegm(&tm) - offset;
}

}  // namespace

std::optional<std::vector<Item>> Parse(std::string_view xml) {
  pugi::xml_document doc;
  // No entity of the document is expanded beyond XML's own.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
  const pugi::xml_node channel = doc.child("rss").child("channel");
  // A document without rss/channel is not RSS. A channel with no items gives an empty vector, not
  // nullopt.
  if (!channel) return std::nullopt;
  std::vector<Item> items;
  for (const pugi::xml_node item : channel.children("item")) {
    // child_value gives "" for a missing title or link, so such items keep empty strings.
    items.push_back({item.child_value("title"), item.child_value("link"), ParseDate(item.child_value("pubDate"))});
  }
  return items;
}

std::vector<Item> Newer(std::vector<Item> items, std::time_t since) {
  // An item dated exactly `since` is dropped, so the item whose date was stored is not shown
  // again. Undated items (0) go whenever since is 0 or more.
  std::erase_if(items, [&](const Item& item) { return item.date <= since; });
  // A stable sort keeps document order among items with equal dates.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date < b.date; });
  return items;
}

std::optional<std::time_t> ReadSeen(const std::string& path) {
  std::ifstream file(path);
  long long date = 0;
  // A missing file or a first word that is not a number both give nullopt.
  if (!(file >> date)) return std::nullopt;
  return static_cast<std::time_t>(date);
}

bool WriteSeen(const std::string& path, std::time_t date) {
  std::error_code ec;
  // A failure here is ignored; the write below then fails and reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // A rename, so that a kel stopped half way leaves the old date whole.
  const std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    // Checking the flush makes a full disk return false before the rename replaces the old file.
    if (!(file << static_cast<long long>(date) << '\n') || !file.flush()) return false;
  }
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::string Day(std::time_t date) {
  std::tm tm{};
  ::gmtime_r(&date, &tm);
  char day[16];
  // YYYY-MM-DD is 10 characters plus the NUL, which fits in 16.
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

}  // namespace kel::news
