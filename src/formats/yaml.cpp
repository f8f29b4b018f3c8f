/*
 * Builds a JSON value from libyaml's events for the first document of a text. Run pulls the events
 * one by one; handle keeps a Frame on a stack for each open sequence or mapping. Every finished
 * value, be it a scalar, an alias or a closed container, goes through deliver into the top frame,
 * or becomes the root when the stack is empty. Anchored values are stored once complete and copied
 * for each alias, and node counts limit that expansion. A Loader serves one run, since its state
 * is not reset.
 */
#include "formats/yaml.hpp"

#include <yaml.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/json_writer.hpp"
#include "formats/yaml_scalars.hpp"

namespace quillmere::formats::yaml {
namespace {

using nlohmann::ordered_json;

// Aliases may expand to at most this many nodes, or 20 times the nodes the
// text spells out, whichever is more ("billion laughs" stops here).
constexpr size_t kMinAliasBudget = 100000;
constexpr size_t kAliasRatio = 20;

struct Node {
  ordered_json value;
  size_t nodes = 1;
};

struct Frame {
  bool isMap = false;
  ordered_json value;
  std::string anchor;
  // Counts the container itself plus all that is delivered into it, aliases at their expanded
  // size: a list of two aliases to a three-node value counts 7.
  size_t nodes = 1;
  // Keys and values of a mapping arrive in turn; this is true between a key and its value.
  bool haveKey = false;
  bool keyIsMerge = false;
  std::string key;
  size_t keyLine = 0;
  std::vector<ordered_json> merges;
};

std::string text(const yaml_char_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}
// libyaml gives a null pointer for an absent anchor or tag, which becomes an empty string here.
std::string text(const yaml_char_t* p) {
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

std::string fail(size_t line, const std::string& msg) {
  return "yaml: line " + std::to_string(line) + ": " + msg;
}

// A mapping key as the script sees it: the text of the key's value.
std::string keyText(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // is_number_integer is true for unsigned values too, so they are kept out here; read as int64_t,
  // one above INT64_MAX would turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  return json::FormatDouble(d);
}

class Loader {
 public:
  Result<ordered_json> Run(std::string_view input) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Fail("yaml: cannot initialise the parser");
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    while (true) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) {
        std::string problem = parser.problem ? parser.problem : "unknown error";
        return Fail(fail(parser.problem_mark.line + 1, problem));
      }
      // The event owns the strings that handle reads, so whatever is kept must be copied before
      // this turn of the loop ends.
      std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> evGuard(&ev, yaml_event_delete);
      auto st = handle(ev);
      if (!st) return Fail(st.error());
      if (done_) break;
    }
    return std::move(root_);
  }

 private:
  Status handle(const yaml_event_t& ev) {
    size_t line = ev.start_mark.line + 1;
    switch (ev.type) {
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        // Stops the loop after the first document, so later ones are not parsed. An empty stream
        // leaves root_ as null.
        done_ = true;
        return Ok();
      case YAML_SCALAR_EVENT: {
        auto v = scalar(ev, line);
        if (!v) return Fail(v.error());
        std::string anchor = text(ev.data.scalar.anchor);
        if (!anchor.empty()) anchors_[anchor] = Node{*v, 1};
        // Only a plain, untagged << is a merge key; in quotes it is an ordinary key.
        bool merge = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                     ev.data.scalar.tag == nullptr && v->is_string() &&
                     v->get_ref<const std::string&>() == "<<";
        direct_ += 1;
        return deliver(std::move(*v), 1, line, merge);
      }
      case YAML_ALIAS_EVENT: {
        std::string name = text(ev.data.alias.anchor);
        // An open container is not in anchors_ yet, so without this check &a [*a] would be
        // reported as unknown, or would take an earlier value stored under the same name.
        for (const auto& f : stack_) {
          if (f.anchor == name)
            return Fail(fail(line, "anchor '" + name + "' value contains itself"));
        }
        auto it = anchors_.find(name);
        if (it == anchors_.end())
          return Fail(fail(line, "unknown anchor '" + name + "' referenced"));
        // Charged before the value is copied. With 1000 direct nodes the ratio allows only 20000,
        // so the floor of 100000 applies; with 10000 the limit is 200000.
        aliased_ += it->second.nodes;
        if (aliased_ > kMinAliasBudget && aliased_ > kAliasRatio * direct_)
          return Fail("yaml: document contains excessive aliasing");
        return deliver(it->second.value, it->second.nodes, line, false);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack_.size() >= kMaxDepth) return Fail(fail(line, "document is nested too deeply"));
        Frame f;
        f.isMap = ev.type == YAML_MAPPING_START_EVENT;
        f.value = f.isMap ? ordered_json::object() : ordered_json::array();
        f.anchor = text(f.isMap ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor);
        direct_ += 1;
        stack_.push_back(std::move(f));
        return Ok();
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // Merging waits for the end of the mapping because a written key may come after <<. For
        // {<<: {a: 1, b: 2}, a: 9}, a is already 9 here, so only b is added, behind it.
        if (f.isMap) {
          // Keys written in the mapping win over merged ones; of the merged
          // mappings the earlier one wins.
          for (auto& m : f.merges) {
            for (auto it = m.begin(); it != m.end(); ++it) {
              if (!f.value.contains(it.key())) f.value[it.key()] = std::move(it.value());
            }
          }
        }
        if (!f.anchor.empty()) anchors_[f.anchor] = Node{f.value, f.nodes};
        return deliver(std::move(f.value), f.nodes, line, false);
      }
      default:
        return Ok();
    }
  }

  Result<ordered_json> scalar(const yaml_event_t& ev, size_t line) {
    std::string value = text(ev.data.scalar.value, ev.data.scalar.length);
    std::string tag = text(ev.data.scalar.tag);
    bool plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty()) return plain ? ResolvePlain(value) : ordered_json(value);
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (tag.compare(0, core.size(), core) != 0)
      return plain ? ResolvePlain(value) : ordered_json(value);
    std::string kind = tag.substr(core.size());
    if (kind == "str" || kind == "binary" || kind == "timestamp") return ordered_json(value);
    // With one of the tags tested below, even a quoted scalar is resolved: !!int "12" gives 12.
    // !!float 3 passes as a number and stays an integer.
    ordered_json v = ResolvePlain(value);
    bool ok = true;
    if (kind == "int")
      ok = v.is_number_integer();
    else if (kind == "float")
      ok = v.is_number();
    else if (kind == "bool")
      ok = v.is_boolean();
    else if (kind == "null")
      ok = v.is_null();
    else
      return plain ? v : ordered_json(value);
    if (!ok) return Fail(fail(line, "cannot decode \"" + value + "\" as a !!" + kind));
    return v;
  }

  Status deliver(ordered_json v, size_t nodes, size_t line, bool mergeKey) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return Ok();
    }
    Frame& f = stack_.back();
    f.nodes += nodes;
    if (!f.isMap) {
      f.value.push_back(std::move(v));
      return Ok();
    }
    if (!f.haveKey) {
      if (v.is_structured())
        return Fail(fail(line, "invalid map key: a mapping key must be a scalar"));
      // Keys become text after they are resolved, so 0x10 is stored as 16 and clashes with a key
      // "16" in the same mapping.
      f.key = keyText(v);
      f.keyIsMerge = mergeKey;
      f.keyLine = line;
      f.haveKey = true;
      return Ok();
    }
    f.haveKey = false;
    // A merge key never enters f.value, so a second << is not a duplicate; its mappings are added
    // behind the earlier ones.
    if (f.keyIsMerge) {
      if (v.is_object()) {
        f.merges.push_back(std::move(v));
        return Ok();
      }
      if (v.is_array()) {
        for (auto& m : v) {
          if (!m.is_object())
            return Fail(fail(line, "map merge requires map or sequence of maps as the value"));
          f.merges.push_back(std::move(m));
        }
        return Ok();
      }
      return Fail(fail(line, "map merge requires map or sequence of maps as the value"));
    }
    // Reported with keyLine, because line now belongs to the value, which may start further down.
    if (f.value.contains(f.key))
      return Fail(fail(f.keyLine, "mapping key \"" + f.key + "\" already defined"));
    f.value[f.key] = std::move(v);
    return Ok();
  }

  std::vector<Frame> stack_;
  std::map<std::string, Node> anchors_;
  ordered_json root_;
  size_t direct_ = 0;
  size_t aliased_ = 0;
  bool done_ = false;
};

}  // namespace

Result<ordered_json> Read(std::string_view text) { return Loader().Run(text); }

Result<ordered_json> Parse(std::string_view text) {
  auto r = Read(text);
  if (!r) return FailWrap(r.error(), "YAML.parse error");
  return r;
}

}  // namespace quillmere::formats::yaml
