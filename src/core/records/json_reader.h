#pragma once
// The strict reader behind every stored record and IPC argument record.
// Records are read by a short function per type:
//
//   void read_record(const Json& v, Point& p, const ReadCtx& c) {
//     RecordIn r(v, "Point", c);
//     r.req("ts", p.ts);
//     r.req("cpu", p.cpu);
//     ...
//     r.done();
//   }
//
// A record is a JSON object (keys matched exactly, unknown keys skipped) or an
// array giving the field values by position. `req` fields must be present;
// `opt` fields keep the value the record already holds when missing. null is
// refused everywhere except in `std::optional` fields, and in float fields of
// stored history/alert records when ReadCtx::nullFloatIsNaN is set (a NaN
// written earlier comes back as NaN instead of making the file unreadable).
// Errors are thrown as JsonError inside the reader and come out of
// `read_json_text` / `read_json_value` as an error text.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/result.h"

namespace vm {

using Json = nlohmann::json;

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ReadCtx {
  bool nullFloatIsNaN = false;
};

struct DuplicateKey {
  std::string topKey;  // the key of the root object under which it occurred
  std::string key;     // the repeated key
};

// Parses JSON text. Trailing non-space text and syntax errors throw JsonError.
// Repeated keys throw unless `dups` is given, in which case they are listed
// there and the last occurrence wins.
Json parse_json(std::string_view text, std::vector<DuplicateKey>* dups = nullptr);

// Describes a JSON value the way reader errors name what they found.
std::string describe_json(const Json& v);

class RecordIn {
 public:
  RecordIn(const Json& v, std::string_view record, const ReadCtx& ctx = {});

  template <class T>
  void req(const char* key, T& out) {
    const Json* v = next(key);
    if (!v) throw JsonError(std::string("missing field `") + key + "`");
    read_field(*v, out, key);
  }

  template <class T>
  void opt(const char* key, T& out) {
    const Json* v = next(key);
    if (v) read_field(*v, out, key);
  }

  // Ends the record: an array with more elements than fields is refused.
  void done();

  const ReadCtx& ctx() const { return ctx_; }

 private:
  const Json* next(const char* key);
  template <class T>
  void read_field(const Json& v, T& out, const char*);

  const Json& v_;
  std::string record_;
  ReadCtx ctx_;  // a copy: callers may pass a temporary
  size_t index_ = 0;
};

// Scalar and container readers; records provide read_record by overload.
void read_value(const Json& v, bool& out, const ReadCtx&);
void read_value(const Json& v, uint32_t& out, const ReadCtx&);
void read_value(const Json& v, uint64_t& out, const ReadCtx&);
void read_value(const Json& v, uint16_t& out, const ReadCtx&);
void read_value(const Json& v, int32_t& out, const ReadCtx&);
void read_value(const Json& v, int64_t& out, const ReadCtx&);
void read_value(const Json& v, float& out, const ReadCtx&);
void read_value(const Json& v, double& out, const ReadCtx&);
void read_value(const Json& v, std::string& out, const ReadCtx&);

template <class T>
concept HasRecordReader = requires(const Json& j, T& t, const ReadCtx& c) {
  read_record(j, t, c);
};

template <HasRecordReader T>
void read_value(const Json& v, T& out, const ReadCtx& c) {
  read_record(v, out, c);
}

template <class T>
void read_value(const Json& v, std::vector<T>& out, const ReadCtx& c) {
  if (!v.is_array()) throw JsonError("invalid type: " + describe_json(v) + ", expected a sequence");
  out.clear();
  out.reserve(v.size());
  for (const Json& e : v) {
    T item{};
    read_value(e, item, c);
    out.push_back(std::move(item));
  }
}

template <class T>
void read_value(const Json& v, std::map<std::string, T>& out, const ReadCtx& c) {
  if (!v.is_object()) throw JsonError("invalid type: " + describe_json(v) + ", expected a map");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    read_value(it.value(), item, c);
    out.emplace(it.key(), std::move(item));
  }
}

template <class T>
void read_value(const Json& v, std::optional<T>& out, const ReadCtx& c) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T item{};
  read_value(v, item, c);
  out = std::move(item);
}

template <class T>
void RecordIn::read_field(const Json& v, T& out, const char*) {
  read_value(v, out, ctx_);
}

// Reads one value of type T from text / a parsed value; the error text is the
// reader's description of the first problem.
template <class T>
Result<T> read_json_value(const Json& v, const ReadCtx& c = {}) {
  try {
    T out{};
    read_value(v, out, c);
    return out;
  } catch (const JsonError& e) {
    return err(e.what());
  }
}

template <class T>
Result<T> read_json_text(std::string_view text, const ReadCtx& c = {}) {
  try {
    Json v = parse_json(text);
    T out{};
    read_value(v, out, c);
    return out;
  } catch (const JsonError& e) {
    return err(e.what());
  }
}

}  // namespace vm
