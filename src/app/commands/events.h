#pragma once
// Events the core sends to one window.
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/records.h"
#include "core/state/app_state.h"

namespace vm {

// A JSON value written compactly with object keys in ascending byte order.
void write_json_value(JsonOut& o, const Json& v);

// "goto" with the target to window "main".
void emit_goto(App& app, const Json& target);
// "ball" with the ball's status to window "ball".
void emit_ball_state(App& app, const BallState& state);

}  // namespace vm
