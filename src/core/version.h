#pragma once
// The program's version, kVersion: generated from the build's BRACKLE_VERSION, and named here so
// that every layer that prints or compares it includes it from the bottom of the house.
#include "program_version.h"
