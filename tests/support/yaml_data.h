// YAML texts as data, through libyaml's own document loader, for tests that
// check what kel wrote: every document, scalars as their text with whether
// they were plain, mappings with their keys in order.
#pragma once

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kel::testing {

// A tree for comparing loaded YAML. kind says which fields count: scalar and plain for scalars,
// items for lists, and keys in document order for maps. The defaulted == compares every field, and
// plain defaults to true on every node so that nodes built by hand can equal loaded ones.
struct YamlNode {
  enum Kind { kNone, kScalar, kList, kMap } kind = kNone;
  std::string scalar;
  bool plain = true;
  std::vector<YamlNode> items;
  std::vector<std::pair<YamlNode, YamlNode>> keys;
  bool operator==(const YamlNode&) const = default;
};

// Copies the libyaml node and, recursively, its children. A null node, such as one
// yaml_document_get_node cannot find, gives kNone.
inline YamlNode FromDocument(yaml_document_t& doc, yaml_node_t* node) {
  YamlNode out;
  if (node == nullptr) return out;
  switch (node->type) {
    case YAML_SCALAR_NODE:
      out.kind = YamlNode::kScalar;
      // The length is used rather than a terminator, so a scalar holding a NUL byte keeps it.
      out.scalar.assign(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
      // Any quoted, literal or folded scalar counts as not plain.
      out.plain = node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      break;
    case YAML_SEQUENCE_NODE:
      out.kind = YamlNode::kList;
      // The items lie between start and top, each an index into the document's nodes.
      for (yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
        out.items.push_back(FromDocument(doc, yaml_document_get_node(&doc, *item)));
      }
      break;
    case YAML_MAPPING_NODE:
      out.kind = YamlNode::kMap;
      for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
        // Pairs keep their order, and duplicate keys are not merged.
        out.keys.emplace_back(FromDocument(doc, yaml_document_get_node(&doc, pair->key)),
                              FromDocument(doc, yaml_document_get_node(&doc, pair->value)));
      }
      break;
    default: break;
  }
  return out;
}

// Every document of text, or why libyaml refuses it.
struct YamlDocs {
  std::vector<YamlNode> docs;
  std::optional<std::string> problem;
};

// Loads one document after another until the stream ends or libyaml fails.
inline YamlDocs LoadYaml(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.c_str()), text.size());
  YamlDocs loaded;
  for (;;) {
    yaml_document_t doc;
    // On failure, the documents loaded before it stay in docs next to the problem.
    if (!yaml_parser_load(&parser, &doc)) {
      // problem can be null, and "?" is recorded then.
      loaded.problem = parser.problem ? parser.problem : "?";
      break;
    }
    yaml_node_t* root = yaml_document_get_root_node(&doc);
    // libyaml marks the end of the stream with a document that has no root, which is not added.
    if (root != nullptr) loaded.docs.push_back(FromDocument(doc, root));
    // Every loaded document is freed, the empty last one included, since the tree holds copies of
    // its text.
    yaml_document_delete(&doc);
    if (root == nullptr) break;
  }
  yaml_parser_delete(&parser);
  return loaded;
}

inline YamlNode YamlScalar(const std::string& text, bool plain = true) {
  YamlNode node;
  node.kind = YamlNode::kScalar;
  node.scalar = text;
  node.plain = plain;
  return node;
}

// The entry kel writes, as data.
inline YamlNode YamlEntry(const std::string& name, const std::string& note, bool quoted = false) {
  // name is written quoted when quoted is true. approved is the plain text true, compared as text,
  // not as a boolean.
  YamlNode entry;
  entry.kind = YamlNode::kMap;
  entry.keys = {{YamlScalar("name"), YamlScalar(name, !quoted)},
                {YamlScalar("approved"), YamlScalar("true")},
                {YamlScalar("note"), YamlScalar(note)}};
  return entry;
}

// A one-line text of a node for failure messages. A scalar that was not plain is wrapped in double
// quotes without escaping, and kNone shows as ~.
inline std::string ShowYaml(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::kNone: return "~";
    case YamlNode::kScalar: return node.plain ? node.scalar : "\"" + node.scalar + "\"";
    case YamlNode::kList: {
      std::string s = "[";
      // A size over 1 means an item already follows the opening bracket, so a comma is due.
      for (const YamlNode& item : node.items) s += (s.size() > 1 ? ", " : "") + ShowYaml(item);
      return s + "]";
    }
    case YamlNode::kMap: {
      std::string s = "{";
      for (const auto& [key, value] : node.keys)
        s += (s.size() > 1 ? ", " : "") + ShowYaml(key) + ": " + ShowYaml(value);
      return s + "}";
    }
  }
  return "";
}

inline std::string ShowYaml(const YamlDocs& docs) {
  // A problem hides any documents loaded before it.
  if (docs.problem) return "invalid: " + *docs.problem;
  std::string s;
  for (const YamlNode& doc : docs.docs) s += (s.empty() ? "" : " --- ") + ShowYaml(doc);
  return s;
}

// The node that the keys lead to from root, or null.
inline YamlNode* YamlAt(YamlNode& root, const std::vector<std::string>& path) {
  YamlNode* node = &root;
  for (const std::string& key : path) {
    // The first key whose text matches wins. A node that is not a map has no keys, so the walk
    // ends in null, and an empty path gives root itself. The pointer lasts only while root's
    // vectors stay unchanged.
    auto found =
        std::find_if(node->keys.begin(), node->keys.end(), [&](const auto& kv) { return kv.first.scalar == key; });
    if (found == node->keys.end()) return nullptr;
    node = &found->second;
  }
  return node;
}

}  // namespace kel::testing
