/*
 * Turns numbers and strings into JSON text and builds whole documents through JsonOut. A float
 * goes through shortest, which takes the shortest round-trip digits and a decimal exponent from
 * std::to_chars. format_float then lays those digits out plain or with an exponent, depending on a
 * window set per width. A string is copied as is when nothing in it needs escaping; otherwise it
 * is made valid UTF-8 and escaped. JsonOut keeps a stack of open containers so that commas, key
 * separators and indentation fall in the right places: before_value runs ahead of every value, and
 * key sets after_key_ so that the value after it gets no comma.
 */
#include "core/records/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/records/utf8.h"

namespace vm {
namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2d3... * 10^kk
// i.e. digits "1234" with kk = 2 means 12.34. No allocation: this runs for
// every float of every record.
struct Digits {
  // The shortest round-trip form of a double has at most 17 significant digits, so 24 leaves room.
  char d[24];
  int len = 0;
};

template <class F>
void shortest(F v, Digits& digits, int& kk) {
  char buf[64];
  // Gives shortest round-trip text such as "1.234e+01" for 12.34; v is positive here because
  // append_float strips the sign first.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  digits.len = 0;
  // Collects the mantissa digits and skips the point, then drops trailing zeros but always keeps
  // one digit.
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.d[digits.len++] = *p;
  while (digits.len > 1 && digits.d[digits.len - 1] == '0') --digits.len;
  int exp = 0;
  bool neg = false;
  if (p < end) ++p;  // 'e'
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  // The text's exponent counts from after the first digit, kk from before it: "1.234e+01" gives
  // exp 1 and kk 2.
  kk = (neg ? -exp : exp) + 1;
}

// The layout of the float printer that stored files have always used:
// plain decimals within a window around 1, an exponent outside it.
void format_float(std::string& out, const Digits& dg, int kk, int max_plain, int min_neg) {
  int len = dg.len;
  const char* digits = dg.d;
  // k is how many zeros follow the digits before the point: digits "12" with kk 4 give k 2, which
  // the first branch prints as 1200.0.
  int k = kk - len;
  if (0 <= k && kk <= max_plain) {
    out.append(digits, len);
    out.append(k, '0');
    out += ".0";
  } else if (0 < kk && kk <= max_plain) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, len - kk);
  } else if (min_neg < kk && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out.append(digits, len);
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits + 1, len - 1);
    }
    out += 'e';
    char eb[8];
    auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, r.ptr);
  }
}

template <class F>
void append_float(std::string& out, F v, int max_plain, int min_neg) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero is caught before shortest so that its sign survives as "-0.0".
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  if (v < 0) {
    out += '-';
    v = -v;
  }
  Digits digits;
  int kk;
  shortest(v, digits, kk);
  format_float(out, digits, kk, max_plain, min_neg);
}

}  // namespace

// Parses the same scientific text that append_f32 starts from, so 0.1f gives the double 0.1. A
// zero returns as is and keeps its sign.
double json_number(float v) {
  if (!std::isfinite(v)) return 0;
  if (v == 0) return v;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  double d = 0;
  std::from_chars(buf, res.ptr, d, std::chars_format::scientific);
  return d;
}

// A double stays plain while kk is at most 16 and above -5, so 1e15 (kk 16) prints as
// 1000000000000000.0 and 1e16 (kk 17) prints as 1e16.
void append_f64(std::string& out, double v) { append_float(out, v, 16, -5); }
void append_f32(std::string& out, float v) { append_float(out, v, 13, -6); }

namespace {

void append_u_escape(std::string& out, uint32_t u) {
  static constexpr const char* hex = "0123456789abcdef";
  const char e[6] = {'\\', 'u', hex[(u >> 12) & 15], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15]};
  out.append(e, 6);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s, bool ascii) {
  // Plain ASCII without anything to escape (most names and keys) goes as is.
  bool plain = true;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  // Holds the repaired copy so that s, which views it, stays valid through the loop.
  std::string fixed;
  if (!is_valid_utf8(s)) {
    fixed = to_valid_utf8(s);
    s = fixed;
  }
  static constexpr const char* hex = "0123456789abcdef";
  out += '"';
  // start marks the first byte not yet copied, so each run of bytes needing no escape goes out in
  // one append.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 && ascii) {
      out.append(s, start, i - start);
      // Valid UTF-8 by now: a lead byte and its continuation bytes.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      uint32_t u = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
      for (size_t k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      if (u >= 0x10000) {
        u -= 0x10000;
        append_u_escape(out, 0xD800 + (u >> 10));
        append_u_escape(out, 0xDC00 + (u & 0x3FF));
      } else {
        append_u_escape(out, u);
      }
      i += len - 1;
      start = i + 1;
      continue;
    }
    // Without ascii, bytes from 0x80 up pass through as UTF-8; 0x7F also passes unescaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    start = i + 1;
  }
  out.append(s, start, std::string::npos);
  out += '"';
}

void JsonOut::newline_indent() {
  out_ += '\n';
  // Indents two spaces per open level. end_object and end_array pop their level first, so the
  // closing bracket lines up with its opener.
  out_.append(stack_.size() * 2, ' ');
}

void JsonOut::before_value() {
  // The key already wrote the comma and indentation for this value.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value gets no separator.
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (pretty_) newline_indent();
}

JsonOut& JsonOut::key(std::string_view k) {
  // Needs an open container: stack_.back() on an empty stack is undefined behaviour.
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (pretty_) newline_indent();
  append_json_string(out_, k, ascii_);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonOut& JsonOut::begin_object() {
  before_value();
  out_ += '{';
  // The new level starts empty, so its first member gets no comma.
  stack_.push_back({true});
  return *this;
}

JsonOut& JsonOut::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  // An empty container closes at once as {} or [], even in pretty mode.
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
  return *this;
}

JsonOut& JsonOut::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
  return *this;
}

JsonOut& JsonOut::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
  return *this;
}

JsonOut& JsonOut::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonOut& JsonOut::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

// Widened so that each signedness has a single formatter.
JsonOut& JsonOut::value(int32_t v) { return value(static_cast<int64_t>(v)); }
JsonOut& JsonOut::value(uint32_t v) { return value(static_cast<uint64_t>(v)); }

JsonOut& JsonOut::value(int64_t v) {
  before_value();
  // Twenty digits and a sign fit.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonOut& JsonOut::value(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonOut& JsonOut::value(float v) {
  before_value();
  // With finite_only, a non-finite float becomes 0.0 before append_f32 could write it as null.
  append_f32(out_, finite_ && !std::isfinite(v) ? 0.0f : v);
  return *this;
}

JsonOut& JsonOut::value(double v) {
  before_value();
  append_f64(out_, finite_ && !std::isfinite(v) ? 0.0 : v);
  return *this;
}

JsonOut& JsonOut::value(std::string_view v) {
  before_value();
  append_json_string(out_, v, ascii_);
  return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
  before_value();
  // Inserted unchecked; it counts as one value when commas are placed.
  out_ += json;
  return *this;
}

}  // namespace vm
