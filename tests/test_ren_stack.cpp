#include "ren.hpp"
#include <gtest/gtest.h>
