// SPDX-License-Identifier: MIT
// The parallel engine, as the engine's own files and its tests include it: its face.
#pragma once

#include "qxungzParallel.h"
