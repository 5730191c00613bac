/*
 * Implements the strict JSON reading layer: a parser that notices repeated object keys, the text
 * that describes an unexpected value, a record walker that reads fields by name or by position,
 * and range-checked scalar readers. parse_json drives the library's callback parser with a stack
 * of frames, so each repeated key can be reported with the root key it sits under. RecordIn walks
 * one record: next looks a field up by name in an object or takes the next array element, and done
 * rejects leftover elements. Every reader throws JsonError with text built from describe_json,
 * which the header's entry functions turn into error results.
 */
#include "core/records/json_reader.h"
#include "core/records/utf8.h"

#include <cmath>
#include <limits>
#include <set>

namespace vm {

namespace {

// One open object or array. keys holds the keys this object has shown so far, and current holds
// the last of them, which is used when a repeat is found nested below it.
struct Frame {
  bool object;
  std::set<std::string> keys;
  std::string current;
};

}  // namespace

Json parse_json(std::string_view text, std::vector<DuplicateKey>* dups) {
  std::vector<Frame> frames;
  std::optional<std::string> dupError;
  // Always returns true, so no parsed element is discarded; the callback only observes.
  auto cb = [&](int, Json::parse_event_t ev, Json& parsed) -> bool {
    switch (ev) {
      // Arrays get frames too, so frames.front() stays the root container at any depth.
      case Json::parse_event_t::object_start: frames.push_back({true, {}, {}}); break;
      case Json::parse_event_t::array_start: frames.push_back({false, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& f = frames.back();
        std::string k = parsed.get<std::string>();
        if (!f.keys.insert(k).second) {
          // At the root, the repeated key is its own top key; deeper down it is the root key being
          // read. Example: {"a":[{"x":1,"x":2}]} records {a, x}.
          std::string top = frames.size() > 1 ? frames.front().current : k;
          if (dups) {
            dups->push_back({top, k});
          } else if (!dupError) {
            // Without a list only the first repeat is kept, and it is thrown after parsing, so a
            // syntax error takes precedence.
            dupError = "duplicate field `" + quoted_part(k) + "`";
          }
        }
        f.current = k;
        break;
      }
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  Json v;
  try {
    v = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    // Library exceptions are rethrown as JsonError so callers catch a single type.
    throw JsonError(e.what());
  }
  if (dupError) throw JsonError(*dupError);
  return v;
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The string is shortened by quoted_part and then JSON-escaped, which adds the quotes.
    case Json::value_t::string: return "string " + Json(quoted_part(v.get_ref<const std::string&>())).dump();
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

RecordIn::RecordIn(const Json& v, std::string_view record, const ReadCtx& ctx) : v_(v), record_(record), ctx_(ctx) {
  // Example: the number 5 read as a Track fails with "invalid type: integer `5`, expected struct
  // Track".
  if (!v.is_object() && !v.is_array())
    throw JsonError("invalid type: " + describe_json(v) + ", expected struct " + record_);
}

const Json* RecordIn::next(const char* key) {
  if (v_.is_object()) {
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }
  // Arrays are read by position: each call takes the next element whatever key is asked for, so
  // the order of field calls must match the array layout. Fields past the end of a short array
  // count as missing.
  size_t i = index_++;
  return i < v_.size() ? &v_[i] : nullptr;
}

void RecordIn::done() {
  // index_ counts every field asked for, opt ones included. Example: 4 elements read as a 3-field
  // record fail with "invalid length 4, expected struct ... with 3 elements".
  if (v_.is_array() && v_.size() > index_)
    throw JsonError("invalid length " + std::to_string(v_.size()) + ", expected struct " + record_ + " with " +
                    std::to_string(index_) + " elements");
}

namespace {

[[noreturn]] void bad_type(const Json& v, const char* expected) {
  throw JsonError("invalid type: " + describe_json(v) + ", expected " + expected);
}

// Negative integers are refused as an invalid value, not as a wrong type. Any non-integer,
// including a float such as 1.0, is a type error.
uint64_t read_unsigned(const Json& v, uint64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > max) throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + name);
    return x;
  }
  if (v.is_number_integer()) throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + name);
  bad_type(v, name);
}

int64_t read_signed(const Json& v, int64_t min, int64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    // Unsigned values above max are refused before the cast, so 2^63 cannot wrap into a negative
    // i64.
    if (x > static_cast<uint64_t>(max)) throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + name);
    return static_cast<int64_t>(x);
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < min || x > max) throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + name);
    return x;
  }
  bad_type(v, name);
}

double read_number(const Json& v, const ReadCtx& c, const char* name) {
  // Any JSON number is accepted, integers included; null becomes NaN only when the context allows
  // it.
  if (v.is_number()) return v.get<double>();
  if (v.is_null() && c.nullFloatIsNaN) return std::numeric_limits<double>::quiet_NaN();
  bad_type(v, name);
}

}  // namespace

void read_value(const Json& v, bool& out, const ReadCtx&) {
  if (!v.is_boolean()) bad_type(v, "a boolean");
  out = v.get<bool>();
}
void read_value(const Json& v, uint16_t& out, const ReadCtx&) {
  // The cast is exact because read_unsigned has already refused anything above 65535.
  out = static_cast<uint16_t>(read_unsigned(v, 65535, "u16"));
}
void read_value(const Json& v, uint32_t& out, const ReadCtx&) {
  out = static_cast<uint32_t>(read_unsigned(v, 4294967295u, "u32"));
}
void read_value(const Json& v, uint64_t& out, const ReadCtx&) {
  out = read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64");
}
void read_value(const Json& v, int32_t& out, const ReadCtx&) {
  out = static_cast<int32_t>(read_signed(v, INT32_MIN, INT32_MAX, "i32"));
}
void read_value(const Json& v, int64_t& out, const ReadCtx&) { out = read_signed(v, INT64_MIN, INT64_MAX, "i64"); }
void read_value(const Json& v, float& out, const ReadCtx& c) { out = static_cast<float>(read_number(v, c, "f32")); }
void read_value(const Json& v, double& out, const ReadCtx& c) { out = read_number(v, c, "f64"); }
void read_value(const Json& v, std::string& out, const ReadCtx&) {
  if (!v.is_string()) bad_type(v, "a string");
  out = v.get<std::string>();
}

}  // namespace vm
