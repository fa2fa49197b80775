// GoogleTest and the standard headers most test sources include, compiled once into the
// precompiled header the test programs share (cmake/Trelm.cmake, TRELM_PCH). A test source still
// includes what it uses itself: builds without the precompiled header see only its own includes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
