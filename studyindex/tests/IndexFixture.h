// The study index tests' shared pieces, with GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include "IndexSupport.h"
