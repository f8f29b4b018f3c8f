#include <yaml.h>

#include <cmath>

#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "formats/yaml.hpp"
#include "formats/yaml_scalars.hpp"

namespace quillmere::formats::yaml {
namespace {

using nlohmann::ordered_json;

class Writer {
 public:
  Writer() { ok_ = yaml_emitter_initialize(&e_) != 0; }
  ~Writer() {
    if (ok_) yaml_emitter_delete(&e_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<std::string> Run(const ordered_json& value) {
    if (!ok_) return Fail("cannot initialise the YAML writer");
    yaml_emitter_set_output(&e_, &Writer::output, this);
    yaml_emitter_set_indent(&e_, 2);
    yaml_emitter_set_width(&e_, -1);
    yaml_emitter_set_unicode(&e_, 1);
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    TRY(emit(ev));
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    TRY(emit(ev));
    TRY(node(value, 0));
    yaml_document_end_event_initialize(&ev, 1);
    TRY(emit(ev));
    yaml_stream_end_event_initialize(&ev);
    TRY(emit(ev));
    if (!yaml_emitter_flush(&e_)) return Fail(problem());
    return std::move(out_);
  }

 private:
  static int output(void* data, unsigned char* buffer, size_t size) {
    static_cast<Writer*>(data)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  std::string problem() const { return e_.problem ? e_.problem : "unknown error"; }

  Status emit(yaml_event_t& ev) {
    // The emitter owns the event from here on, also when it fails.
    if (!yaml_emitter_emit(&e_, &ev)) return Fail(problem());
    return Ok();
  }

  Status scalar(const std::string& s, yaml_scalar_style_t style) {
    yaml_event_t ev;
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), 1, 1, style))
      return Fail("cannot write the text " + s);
    return emit(ev);
  }

  Status node(const ordered_json& v, size_t depth) {
    if (depth > kMaxDepth) return Fail("value is nested too deeply");
    yaml_event_t ev;
    switch (v.type()) {
      case ordered_json::value_t::null:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::boolean:
        return scalar(v.get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_integer:
        return scalar(std::to_string(v.get<int64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_unsigned:
        return scalar(std::to_string(v.get<uint64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case ordered_json::value_t::number_float: {
        double d = v.get<double>();
        // -0 keeps its sign only as a float; "-0" would read back as the integer 0.
        std::string s = std::isnan(d)                 ? ".nan"
                        : std::isinf(d)               ? (d < 0 ? "-.inf" : ".inf")
                        : (d == 0 && std::signbit(d)) ? "-0.0"
                                                      : json::FormatDouble(d);
        return scalar(s, YAML_PLAIN_SCALAR_STYLE);
      }
      case ordered_json::value_t::string: {
        std::string s = utf8::Sanitize(v.get_ref<const std::string&>());
        return scalar(s,
                      PlainIsSafe(s) ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE);
      }
      case ordered_json::value_t::array: {
        yaml_sequence_start_event_initialize(
            &ev, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
        TRY(emit(ev));
        for (const auto& item : v) TRY(node(item, depth + 1));
        yaml_sequence_end_event_initialize(&ev);
        return emit(ev);
      }
      case ordered_json::value_t::object: {
        yaml_mapping_start_event_initialize(
            &ev, nullptr, nullptr, 1,
            v.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
        TRY(emit(ev));
        for (auto it = v.begin(); it != v.end(); ++it) {
          std::string k = utf8::Sanitize(it.key());
          TRY(scalar(k,
                     PlainIsSafe(k) ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE));
          TRY(node(it.value(), depth + 1));
        }
        yaml_mapping_end_event_initialize(&ev);
        return emit(ev);
      }
      default:
        return scalar("null", YAML_PLAIN_SCALAR_STYLE);
    }
  }

  yaml_emitter_t e_;
  bool ok_ = false;
  std::string out_;
};

}  // namespace

Result<std::string> Write(const ordered_json& value) { return Writer().Run(value); }

Result<std::string> Stringify(const ordered_json& value) {
  auto r = Write(value);
  if (!r) return FailWrap(r.error(), "YAML.stringify error");
  return r;
}

}  // namespace quillmere::formats::yaml
