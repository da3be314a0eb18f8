#pragma once
// The loan's former place, kept only for the JPEG encoder's include until it names the new one.
#include "engine/threads/idle_cores.hpp"
