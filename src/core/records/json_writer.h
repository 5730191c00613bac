#pragma once
// The JSON writer every record uses: keys in the order written, floats in the
// shortest form that reads back at their own width (a whole float keeps
// ".0"), non-finite floats as null, minimal string escapes, invalid UTF-8
// replaced. Compact by default; pretty = two-space indent, as settings.json.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// The number a page reads from the text written for `v`: the double nearest
// its shortest decimal (0.1f reads as 0.1, not as 0.100000001...). A
// non-finite float is written as null, which a page adds as 0.
double json_number(float v);
// `ascii`: every character beyond ASCII as a \u escape (a pair of them above
// U+FFFF), for text a web page parses: pure ASCII is read one byte per
// character all the way through, about twice as fast.
void append_json_string(std::string& out, std::string_view s, bool ascii = false);

class JsonOut {
 public:
  explicit JsonOut(bool pretty = false) : pretty_(pretty) {}

  // Strings from here on with every character beyond ASCII escaped.
  JsonOut& ascii_only() {
    ascii_ = true;
    return *this;
  }

  // Non-finite floats from here on as 0.0 instead of null: for the stored
  // files, whose readers take numbers only, so that what is written reads
  // back (a NaN or an infinity is no figure anyone can use anyway).
  JsonOut& finite_only() {
    finite_ = true;
    return *this;
  }

  JsonOut& begin_object();
  JsonOut& end_object();
  JsonOut& begin_array();
  JsonOut& end_array();
  JsonOut& key(std::string_view k);

  JsonOut& null();
  JsonOut& value(bool v);
  JsonOut& value(int32_t v);
  JsonOut& value(int64_t v);
  JsonOut& value(uint32_t v);
  JsonOut& value(uint64_t v);
  JsonOut& value(float v);
  JsonOut& value(double v);
  JsonOut& value(std::string_view v);
  JsonOut& value(const std::string& v) { return value(std::string_view(v)); }
  JsonOut& value(const char* v) { return value(std::string_view(v)); }
  // Already-encoded JSON text, inserted as one value.
  JsonOut& raw(std::string_view json);

  // key + value in one call.
  template <class T>
  JsonOut& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  // Room for `more` bytes beyond what is written, so that a large record
  // grows its buffer once instead of by repeated copies.
  void reserve_more(size_t more) { out_.reserve(out_.size() + more); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool object;
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> stack_;
  bool pretty_;
  bool ascii_ = false;
  bool finite_ = false;
  bool after_key_ = false;
};

}  // namespace vm
