# Every build option and every third-party package of the project, declared and found once, here.
# Included once from the top CMakeLists.txt before any module folder is added, so every imported target
# below is visible in every folder (imported targets are seen by the folder that makes them and all
# folders below it) and no module's CMakeLists.txt finds a package or declares an option itself.

# ---- options ------------------------------------------------------------------------------------
option(KORVAT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KORVAT_BENCHMARKS "Build the benchmarks under bench/" ON)
option(KORVAT_FUZZ "Build the libFuzzer programs under tests/fuzz/ (clang only; see scripts/fuzz.sh)" OFF)
# Read by the volume module, its tests, its fuzz target and its benchmark: without it, NIfTI files are
# refused and nothing links nifticlib.
option(TESSARON_WITH_NIFTI "Read NIfTI volumes through nifticlib (libnifti2)" ON)
# BUILD_TESTING (ON by default) builds tests/ and needs GoogleTest; scripts/run.sh turns it off.
include(CTest)

# ---- Qt and QCoro: every module -------------------------------------------------------------------
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Concurrent Test)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)

# ---- the imaging libraries ----------------------------------------------------------------------
# DICOM datasets and their JPEG, JPEG-LS and RLE codecs (DCMTK::dcmdata, dcmjpeg, dcmjpls; the test
# fixtures' lossy JPEG encoder also needs dcmimage).
find_package(DCMTK REQUIRED CONFIG)
# JPEG 2000 codestreams.
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2>=2.5)
# Deflated DICOM, and the PNG fixtures of the image preview's tests.
find_package(ZLIB REQUIRED)
# TIFF stacks and single-page TIFF images.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# Raster images of the image preview.
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
# NIfTI volumes. Debian's NIFTIConfig.cmake lists tools of another package and fails, so the targets
# are made here. Only libnifti2 (with znz) is linked: libniftiio exports the same symbols.
if(TESSARON_WITH_NIFTI)
  find_path(NIFTI2_INCLUDE_DIR nifti2_io.h PATH_SUFFIXES nifti REQUIRED)
  find_library(NIFTI2_LIBRARY nifti2 REQUIRED)
  find_library(NIFTI_ZNZ_LIBRARY znz REQUIRED)
  add_library(NIFTI::znz UNKNOWN IMPORTED)
  set_target_properties(NIFTI::znz PROPERTIES
    IMPORTED_LOCATION ${NIFTI_ZNZ_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${NIFTI2_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  add_library(NIFTI::nifti2 UNKNOWN IMPORTED)
  set_target_properties(NIFTI::nifti2 PROPERTIES
    IMPORTED_LOCATION ${NIFTI2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${NIFTI2_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "NIFTI::znz;m")
endif()

# ---- the table and text previews ----------------------------------------------------------------
# xlsx packages (libzip) and their XML parts (expat).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
# md4c is the parser of Qt's own Markdown import: the Markdown preview's render budget counts with it.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)

# ---- the agent side -----------------------------------------------------------------------------
# The documentation knowledge base (FTS5).
find_package(SQLite3 REQUIRED)

# ---- tests and benchmarks -----------------------------------------------------------------------
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KORVAT_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # The text benchmarks time HarfBuzz alone (the shaper inside Qt's text layout) as a reference.
  pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
endif()
