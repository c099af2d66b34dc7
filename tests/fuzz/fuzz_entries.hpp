// The inputs that the fuzz targets feed to the parameter-file parser, the TIFF reader and the
// volume metadata parsers, as
// plain functions so that the regression test replays kept inputs through the same code.
// Each returns normally for every input that the code under test handles as documented (a
// result or its documented exception); anything else escapes or trips a sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glia::fuzz {

// The bytes as the text of a parameter file: parameter_file::Parsed either returns
// parameters or throws ParameterError.
void ParameterFile(const std::uint8_t* data, std::size_t size);

// The bytes as a TIFF file: ReadTiffShape, ReadTiffVolume (when the headers announce at
// most 64 MiB of samples, as a run reads a volume only after checking its memory) and
// ReadTiffCalibration either return or throw std::runtime_error.
void TiffFile(const std::uint8_t* data, std::size_t size);

// The bytes as volume metadata, each of a zarr .zarray, an NGFF .zattrs, the OME-XML and the
// ImageJ description of a 12-page TIFF: each parser returns or throws std::runtime_error.
void VolumeMetadata(const std::uint8_t* data, std::size_t size);

}  // namespace glia::fuzz
