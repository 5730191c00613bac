#pragma once
// Records stored as one flat object: a single list names their fields in
// stored order, and both the reader and the writer walk that list, so the
// two cannot drift apart (a record given as an array is read by position).
//
//   constexpr auto kPointFields = [](auto& p, auto&& field) {
//     field("ts", p.ts);
//     field("cpu", p.cpu);
//   };
//   void write_json(JsonOut& o, const Point& v) { write_fields(o, v, kPointFields); }
//   void read_record(const Json& v, Point& out, const ReadCtx& c) {
//     read_fields(v, out, c, "Point", Missing::Refused, kPointFields);
//   }
#include <string>
#include <vector>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace vm {

// What a field missing from the stored object does.
enum class Missing {
  Refused,     // the record does not read
  KeepsValue,  // the field keeps the value it holds
};

// Writes `rec` as an object of `list`'s fields. A field JsonOut has no
// value() for is written by its write_json.
template <class T, class List>
void write_fields(JsonOut& o, const T& rec, const List& list) {
  o.begin_object();
  list(rec, [&o](const char* key, const auto& v) {
    if constexpr (requires { o.value(v); }) {
      o.field(key, v);
    } else {
      o.key(key);
      write_json(o, v);
    }
  });
  o.end_object();
}

// An array of records, each an object of `list`'s fields.
template <class T, class List>
std::string write_fields_array(const std::vector<T>& v, const List& list) {
  JsonOut o;
  o.begin_array();
  for (const T& rec : v) write_fields(o, rec, list);
  o.end_array();
  return o.take();
}

// Reads the record `name` of `list`'s fields into `rec`.
template <class T, class List>
void read_fields(const Json& v, T& rec, const ReadCtx& c, const char* name, Missing missing, const List& list) {
  RecordIn r(v, name, c);
  list(rec, [&r, missing](const char* key, auto& field) {
    if (missing == Missing::Refused) r.req(key, field);
    else r.opt(key, field);
  });
  r.done();
}

}  // namespace vm
