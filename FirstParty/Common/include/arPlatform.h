/*
 * The platform layer: the plain ar* functions through which the library reaches
 * the DSP operating system, the access API and the standard library.
 */
#ifndef AR_PL_ARPLATFORM_H
#define AR_PL_ARPLATFORM_H

#include "arError.h"
#include "arFile.h"
#include "arLibrary.h"
#include "arMemory.h"
#include "arThread.h"
#include "arTime.h"

#endif
