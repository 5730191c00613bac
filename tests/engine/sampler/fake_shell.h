#pragma once
// The sampler tests use the shared scriptable shell: windows are plain
// fields, every emitted event is recorded with its payload.
#include "support/fake_shell.h"
