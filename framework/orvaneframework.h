// The framework's class tree: the one header that plug-in code includes.
#pragma once

#include "binding/orvanepdk.h"
#include "framework/core/base.h"
#include "framework/core/frameworkversion.h"
