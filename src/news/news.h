// The distribution's news feed (RSS), read before an update, so that an
// item that asks for a manual step is seen before pacman runs.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::news {

struct Item {
  std::string title;
  std::string link;
  std::time_t date = 0;  // from pubDate; 0 when it has none that can be read
};

// The items of an RSS document, in its order; nullopt when it is no RSS.
std::optional<std::vector<Item>> Parse(std::string_view xml);

// The items dated after `since`, oldest first.
std::vector<Item> Newer(std::vector<Item> items, std::time_t since);

// The date of the newest item that kel showed, kept in the file at path;
// nullopt when there is none yet.
std::optional<std::time_t> ReadSeen(const std::string& path);
// Keeps date in the file at path, making its directory; false on failure.
bool WriteSeen(const std::string& path, std::time_t date);

// The day of a date, YYYY-MM-DD in UTC.
std::string Day(std::time_t date);

}  // namespace kel::news
