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
#include <map>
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

template <class V>
inline constexpr bool kIsVector = false;
template <class E, class A>
inline constexpr bool kIsVector<std::vector<E, A>> = true;
template <class V>
inline constexpr bool kIsTextMap = false;
template <class E, class C, class A>
inline constexpr bool kIsTextMap<std::map<std::string, E, C, A>> = true;

// One field's value: what JsonOut writes itself; an optional (null when
// empty), a vector (an array) or a map by text (an object) of such values;
// else the value's write_json.
template <class V>
void write_field_value(JsonOut& o, const V& v) {
  if constexpr (requires { o.value(v); }) {
    o.value(v);
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    if (v) write_field_value(o, *v);
    else o.null();
  } else if constexpr (kIsVector<V>) {
    o.begin_array();
    for (const auto& e : v) write_field_value(o, e);
    o.end_array();
  } else if constexpr (kIsTextMap<V>) {
    o.begin_object();
    for (const auto& [key, e] : v) {
      o.key(key);
      write_field_value(o, e);
    }
    o.end_object();
  } else {
    write_json(o, v);
  }
}

// Writes `rec` as an object of `list`'s fields.
template <class T, class List>
void write_fields(JsonOut& o, const T& rec, const List& list) {
  o.begin_object();
  list(rec, [&o](const char* key, const auto& v) {
    o.key(key);
    write_field_value(o, v);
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
