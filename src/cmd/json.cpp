/*
 * Turns kel's pacman package and flatpak app records into JSON objects whose keys keep a fixed
 * order, with each unknown field as null, and writes a finished document as one line.
 */
#include "cmd/json.h"

namespace kel::cmd {

Json JsonText(Field text) {
  if (!text) return nullptr;
  return std::string(*text);
}

Json ToJson(const PacmanPackage& package) {
  Json object;
  object["system"] = "pacman";
  object["repo"] = JsonText(package.repo);
  object["name"] = JsonText(package.name);
  object["version"] = JsonText(package.version);
  object["installed"] = JsonText(package.installed);
  object["description"] = JsonText(package.description);
  return object;
}

Json ToJson(const FlatpakApp& app) {
  Json object;
  object["system"] = "flatpak";
  object["remote"] = JsonText(app.remote);
  object["installation"] = JsonText(app.installation);
  object["id"] = JsonText(app.id);
  object["branch"] = JsonText(app.branch);
  object["version"] = JsonText(app.version);
  object["installed"] = JsonText(app.installed);
  object["description"] = JsonText(app.description);
  return object;
}

void PrintJson(Context& ctx, const Json& document) {
  // An indent of -1 gives a single line with no breaks; the replace handler swaps each invalid
  // UTF-8 byte rather than throwing.
  ctx.out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace kel::cmd
