#pragma once
// The floating ball: its world (flags, dock record, status; ball_world.h),
// ball.json (ball_file.h), what it shows (ball_status.h), its window
// (ball_window.h) and the watcher that reports hovering and docks it at a
// screen edge while it is idle (ball_watcher.h).
//
// Each operation takes a BallWorld; the program's is its App's
// (app.states->get<BallWorld>()), tests make their own.
#include "surfaces/ball/ball_file.h"
#include "surfaces/ball/ball_status.h"
#include "surfaces/ball/ball_watcher.h"
#include "surfaces/ball/ball_window.h"
#include "surfaces/ball/ball_world.h"
