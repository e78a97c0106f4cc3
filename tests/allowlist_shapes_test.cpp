// kel mirror add and remove on allowlists of many shapes: what kel writes is
// read back with libyaml's own document loader, and must be the file as it
// was with exactly one entry more or less in the list that holds the
// entries. Where that cannot be done, kel refuses and the file keeps every
// byte.
#include <yaml.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

// A YAML document as data: scalars as the text they hold, maps with their
// keys in order.
struct Node {
  enum Kind { kNone, kScalar, kList, kMap } kind = kNone;
  std::string scalar;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> keys;
  bool operator==(const Node&) const = default;
};

// Copies a libyaml node and everything under it into a Node. The document must stay alive
// throughout, because child nodes are looked up in it by index with yaml_document_get_node. A null
// node, or any other node type, is left as kNone.
Node FromDocument(yaml_document_t& doc, yaml_node_t* node) {
  Node out;
  if (node == nullptr) return out;
  switch (node->type) {
    case YAML_SCALAR_NODE:
      out.kind = Node::kScalar;
      // The scalar is copied by its stored length rather than read up to a terminator.
      out.scalar.assign(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
      break;
    case YAML_SEQUENCE_NODE:
      out.kind = Node::kList;
      // libyaml keeps a sequence's item indices in a stack that runs from start up to, but not
      // including, top; mappings store their pairs the same way.
      for (yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
        out.items.push_back(FromDocument(doc, yaml_document_get_node(&doc, *item)));
      }
      break;
    case YAML_MAPPING_NODE:
      out.kind = Node::kMap;
      for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
        // Only a key's scalar text is kept, so a key that is a list or a map becomes an empty
        // string here.
        Node key = FromDocument(doc, yaml_document_get_node(&doc, pair->key));
        out.keys.emplace_back(key.scalar, FromDocument(doc, yaml_document_get_node(&doc, pair->value)));
      }
      break;
    default: break;
  }
  return out;
}

// The first document of text, or why libyaml refuses the text.
struct Loaded {
  std::optional<Node> doc;
  std::string problem;
};

// Calls yaml_parser_load once, so only the first document is read and anything after a later "---"
// is ignored. An empty text loads as a document with no root node, which becomes kNone.
Loaded Load(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
  Loaded loaded;
  yaml_document_t doc;
  // The document is deleted only when loading succeeded. On failure, problem falls back to "?"
  // when libyaml gives no text.
  if (yaml_parser_load(&parser, &doc)) {
    loaded.doc = FromDocument(doc, yaml_document_get_root_node(&doc));
    yaml_document_delete(&doc);
  } else {
    loaded.problem = parser.problem ? parser.problem : "?";
  }
  yaml_parser_delete(&parser);
  return loaded;
}

// Renders a Node as one line, so that a failed comparison prints both trees readably. For example,
// an entry list renders as [{name: foo, approved: true, note: explicit}], and kNone renders as ~.
std::string Show(const Node& node) {
  switch (node.kind) {
    case Node::kNone: return "~";
    case Node::kScalar: return node.scalar;
    case Node::kList: {
      std::string s = "[";
      // Once s holds more than "[", an item has already been written, so every later item is
      // preceded by ", ".
      for (const Node& item : node.items) s += (s.size() > 1 ? ", " : "") + Show(item);
      return s + "]";
    }
    case Node::kMap: {
      std::string s = "{";
      for (const auto& [key, value] : node.keys) s += (s.size() > 1 ? ", " : "") + key + ": " + Show(value);
      return s + "}";
    }
  }
  return "";
}

// Aggregate order is kind, scalar, items, keys.
Node Scalar(const std::string& text) { return {Node::kScalar, text, {}, {}}; }

// The node that the keys lead to from root; an empty one becomes an empty
// list, as kel's first entry makes it.
Node& ListAt(Node& root, const Words& path) {
  // Walks down the map keys in path order. A missing key is reported as a test failure and root is
  // returned, which leaves the expectation built on it wrong.
  Node* node = &root;
  for (const std::string& key : path) {
    // An empty file becomes the list under its key.
    if (node->kind == Node::kNone) *node = Node{Node::kMap, "", {}, {{key, Node{}}}};
    auto found = std::find_if(node->keys.begin(), node->keys.end(), [&](const auto& kv) { return kv.first == key; });
    if (found == node->keys.end()) {
      ADD_FAILURE() << "no key " << key << " in " << Show(*node);
      return root;
    }
    node = &found->second;
  }
  // A key with nothing after it loads as an empty plain scalar, and "~" and "null" are the
  // spelled-out nulls; all three stand for a list that has no entries yet.
  const bool null = node->scalar.empty() || node->scalar == "~" || node->scalar == "null";
  // {Node::kList} sets only the kind, so the list starts with no items, scalar text or keys.
  if (node->kind == Node::kNone || (node->kind == Node::kScalar && null)) *node = {Node::kList};
  return *node;
}

// Keys are in the order name, approved, note. Show compares them in order, so what kel writes must
// use this order too.
Node EntryNode(const std::string& name, const std::string& note) {
  Node entry{Node::kMap, "", {}, {}};
  entry.keys = {{"name", Scalar(name)}, {"approved", Scalar("true")}, {"note", Scalar(note)}};
  return entry;
}

// Uses manifest where kHeader uses spec, so the list is found by walking the file's keys, not by a
// fixed path.
const std::string kOwnLayout =
    "# Packages that CI builds into [aur-mirror].\napiVersion: v1\nmanifest:\n  packages:\n" + kFooEntries;

const std::string kAdded = "added 1 package(s) to the allowlist; review with git diff and push\n  new\n";
const std::string kRemoved = "removed 1 package(s) from the allowlist; review with git diff and push\n  foo\n";

// One allowlist layout, along with what adding "new" and removing "foo" must do to it.
struct Shape {
  std::string name;
  std::string file;
  Words list;                        // the keys that lead to the entries
  // When this is nullopt, only the loaded tree is compared, so kel may lay out the new entry
  // however it likes.
  std::optional<std::string> added;  // the exact bytes after adding, where they matter
  std::string refused;               // why adding is refused, or ""
  // false where the file has no foo entry; removing foo must then fail and leave the file as it
  // was.
  bool has_foo = true;               // whether removing foo removes an entry
  std::string remove_refused;        // why removing foo is refused, or ""
};

const Shape kShapes[] = {
    {"kel's own layout", kOwnLayout, {"manifest", "packages"}, kOwnLayout + Entry("new", "explicit")},
    {"compact dashes",
     "packages:\n- name: foo\n  approved: true\n  note: explicit\n",
     {"packages"},
     "packages:\n- name: foo\n  approved: true\n  note: explicit\n- name: new\n  approved: true\n  note: explicit\n"},
    {"a list followed by another key",
     "packages:\n  - name: foo\n    approved: true\n    note: explicit\nsettings:\n  signed: true\n",
     {"packages"},
     "packages:\n  - name: foo\n    approved: true\n    note: explicit\n"
     "  - name: new\n    approved: true\n    note: explicit\nsettings:\n  signed: true\n"},
    {"a list nested deeper",
     "manifest:\n  mirror:\n    packages:\n        - name: foo\n          approved: true\n          note: explicit\n"
     "        - name: libfoo\n          approved: true\n          note: dependency\n    schedule: daily\n"
     "kind: Allowlist\n",
     {"manifest", "mirror", "packages"}},
    {"an empty file", "", {"packages"}, "---\npackages:\n" + Entry("new", "explicit", "  "), "", false},
    {"an empty flow list",
     "apiVersion: v1\npackages: []\n",
     {"packages"},
     "apiVersion: v1\npackages:\n" + Entry("new", "explicit", "  "),
     "",
     false},
    {"a null list in a file of four-space steps",
     "spec:\n    replicas: 1\n    packages: ~\n...\n",
     {"spec", "packages"},
     "spec:\n    replicas: 1\n    packages:\n" + Entry("new", "explicit", "        ") + "...\n",
     "",
     false},
    {"a flow list of entries",
     "packages: [{name: foo, approved: true, note: explicit}]\n",
     {"packages"},
     std::nullopt,
     "the list on line 1 is in flow style ([...]), which kel does not edit",
     true,
     "the list on line 1 is in flow style ([...]), which kel does not edit"},
    {"a list key with no entry, then another key",
     "packages:\nkind: Allowlist\n",
     {"packages"},
     "packages:\n" + Entry("new", "explicit", "  ") + "kind: Allowlist\n",
     "",
     false},
    {"the allowlist beside other resources' lists of named items",
     "packages:\n  - name: foo\n    approved: true\n    note: explicit\n---\nkind: CronJob\nspec:\n  containers:\n"
     "    - name: builder\n      image: x\n",
     {"packages"},
     "packages:\n  - name: foo\n    approved: true\n    note: explicit\n" + Entry("new", "explicit", "  ") +
         "---\nkind: CronJob\nspec:\n  containers:\n    - name: builder\n      image: x\n"},
    {"CRLF line ends",
     "packages:\r\n  - name: foo\r\n    approved: true\r\n    note: explicit\r\n  - name: libfoo\r\n"
     "    approved: true\r\n    note: dependency\r\n",
     {"packages"}},
    {"entries with extra keys",
     "packages:\n  - name: foo\n    pinned: \"1.2\"\n    approved: true\n    note: explicit\n    patches:\n"
     "      - fix-build.patch\n  - name: libfoo\n    approved: true\n    note: dependency\n    pinned: \"0.9\"\n",
     {"packages"}},
    {"comments between entries",
     "packages:\n  # the browser\n  - name: foo\n    approved: true\n    note: explicit\n\n  # its library\n"
     "  - name: libfoo\n    approved: true  # checked by hand\n    # pulled in by foo\n    note: dependency\n"
     "# end of the list\n",
     {"packages"}},
};

class AllowlistShapes : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    // The fake aur answers a dependency query for new or foo with just that name, so each add or
    // remove involves exactly one package.
    Tool("aur").On(Depends({"new"}), {.out = "new\n"}).On(Depends({"foo"}), {.out = "foo\n"});
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
  }

  std::string Allowlist() const { return ReadFile("gitops/allowlist.yaml"); }

  // A refused add must print nothing to stdout, exit 1 and leave every byte of the file. Otherwise
  // the file kel wrote must load as the original tree with one entry appended at the end of the
  // list at shape.list.
  void Add(const Shape& shape, const Node& before) {
    WriteFile("gitops/allowlist.yaml", shape.file);
    Outcome r = Kel({"mirror", "add", "new"});
    if (!shape.refused.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kel: " + path_ + ": " + shape.refused + "; nothing changed\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Allowlist() == shape.file) << "the file changed";
      return;
    }
    EXPECT_EQ(r.out, kAdded);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Node want = before;
    ListAt(want, shape.list).items.push_back(EntryNode("new", "explicit"));
    const Loaded added = Load(Allowlist());
    ASSERT_TRUE(added.doc) << added.problem << " in\n" << Allowlist();
    EXPECT_EQ(Show(*added.doc), Show(want));
    if (shape.added) {
      EXPECT_EQ(Allowlist(), *shape.added);
    }
  }

  // Checks removing foo in the same way. A refused removal, or a file with no foo, must leave
  // every byte. Otherwise foo's entry must be gone from the tree and nothing else may change.
  void Remove(const Shape& shape, const Node& before) {
    WriteFile("gitops/allowlist.yaml", shape.file);
    Outcome r = Kel({"mirror", "remove", "foo"});
    if (!shape.remove_refused.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kel: " + path_ + ": " + shape.remove_refused + "; nothing changed\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Allowlist() == shape.file) << "the file changed";
      return;
    }
    if (!shape.has_foo) {
      EXPECT_EQ(r.out, "nothing removable\n");
      EXPECT_EQ(r.err, "kel: foo is not in the allowlist\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Allowlist() == shape.file) << "the file changed";
      return;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRemoved);
    Node want = before;
    Node& list = ListAt(want, shape.list);
    // An entry is recognised by its first key's value, so this relies on name coming first, as it
    // does in every shape's foo entry.
    std::erase_if(list.items, [](const Node& e) { return !e.keys.empty() && e.keys[0].second.scalar == "foo"; });
    // A key whose last entry went holds nothing, which reads as an empty scalar.
    if (list.items.empty()) list = Scalar("");
    const Loaded removed = Load(Allowlist());
    ASSERT_TRUE(removed.doc) << removed.problem << " in\n" << Allowlist();
    EXPECT_EQ(Show(*removed.doc), Show(want));
  }

  std::string path_;
};

// Add and Remove each rewrite the shape's original file before they run kel, so the removal never
// sees the entry that the add wrote.
TEST_F(AllowlistShapes, EveryResultIsTheFileWithOneEntryMoreOrLess) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Renew();
    const Loaded before = Load(shape.file);
    // The expected trees are derived from the shape's own parse, so a shape that libyaml cannot
    // load would leave nothing to compare against.
    ASSERT_TRUE(before.doc) << "the shape itself is not YAML: " << before.problem;
    Add(shape, *before.doc);
    Remove(shape, *before.doc);
  }
}

}  // namespace
}  // namespace kel::testing
