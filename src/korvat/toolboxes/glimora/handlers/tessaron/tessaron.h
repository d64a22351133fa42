#pragma once
// The volume preview's sources and slice pipeline: lazy slice sources for multi-page TIFF stacks,
// NIfTI volumes and DICOM files and series, and the steps that turn one slice into a display slice.
// Everything here runs on the user-interface thread; nothing is shared between sources.

#include <korvat/toolboxes/glimora/handlers/tessaron/constants.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/dicom_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/fmt.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/nifti_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_stack_source.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>
