// The framework's class tree: the one header that plug-in code includes.
#pragma once

#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "binding/prefmaps.h"
#include "framework/core/base.h"
#include "framework/core/basedata.h"
#include "framework/core/collection.h"
#include "framework/core/frameworkversion.h"
#include "framework/core/iterator.h"
#include "framework/core/ocstring.h"
#include "framework/regions/cell.h"
#include "framework/scoredata/clefdef.h"
#include "framework/scoredata/keysignature.h"
