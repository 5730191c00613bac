/*
 * Writes a parsed JSON value into the writer by recursion and sends the two window events. "goto"
 * carries such a value to window "main", and "ball" carries the ball's state to window "ball".
 */
#include "app/commands/events.h"

#include "platform/shell.h"

namespace vm {

// Each scalar type maps to one writer call, and arrays and objects recurse once per element. Any
// type not listed, such as a discarded or binary value, is written as null.
void write_json_value(JsonOut& o, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: o.null(); break;
    case Json::value_t::boolean: o.value(v.get<bool>()); break;
    case Json::value_t::number_unsigned: o.value(v.get<uint64_t>()); break;
    case Json::value_t::number_integer: o.value(v.get<int64_t>()); break;
    case Json::value_t::number_float: o.value(v.get<double>()); break;
    case Json::value_t::string: o.value(v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      o.begin_array();
      for (const Json& e : v) write_json_value(o, e);
      o.end_array();
      break;
    case Json::value_t::object:
      // nlohmann's object is a std::map: iteration is in byte order already.
      o.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        o.key(it.key());
        write_json_value(o, it.value());
      }
      o.end_object();
      break;
    default: o.null(); break;
  }
}

// The target goes through write_json_value rather than being forwarded as is, so the page receives
// compact text with its keys in byte order.
void emit_goto(App& app, const Json& target) {
  JsonOut o;
  write_json_value(o, target);
  app.shell.emit_to("main", "goto", o.take());
}

void emit_ball_state(App& app, const BallState& state) { app.shell.emit_to("ball", "ball", to_json(state)); }

}  // namespace vm
