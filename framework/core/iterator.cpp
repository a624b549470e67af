/*
 * Supplies the neutral answers for callbacks a handler does not override: loops run to the end,
 * searches find nothing, Sort exchanges nothing and the hooks let a browse go on.
 */
#include "framework/core/iterator.h"

const char* OCIteratorHandler::ClassName() { return "OCIteratorHandler"; }
bool OCIteratorHandler::Iterate(__OCBase*) { return true; }
bool OCIteratorHandler::IterateIndex(__OCBase*, int) { return true; }
bool OCIteratorHandler::Match(__OCBase*) { return false; }
int OCIteratorHandler::Compare(__OCBase*, __OCBase*) { return 0; }
bool OCIteratorHandler::PreProcess() { return true; }
bool OCIteratorHandler::PreProcessIfExist() { return true; }
void OCIteratorHandler::PostProcess() {}
void OCIteratorHandler::PostProcessIfExist() {}

const char* __OCIteratorBase::ClassName() { return "__OCIteratorBase"; }
