#pragma once
// A multi-page TIFF file as a volume: one page per slice, each decoded when asked for.

#include <korvat/toolboxes/glimora/handlers/tessaron/tiff_page.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <memory>

namespace korvat::utils::tiff {
class TiffFile;
} // namespace korvat::utils::tiff

namespace korvat::toolboxes::glimora::handlers::tessaron {

class TiffStackSource : public VolumeSource {
public:
    /// Opens the file and counts its pages once, keeping their offsets; reads no pixel data. Throws utils::tiff::TiffError when
    /// the file is not a readable TIFF file. `n_slices` is max(1, pages); `name` "TIFF stack · N slices".
    /// Pages are held to `budget` (the default everywhere but in tests and fuzzing).
    explicit TiffStackSource(const QString& file_path, const TiffDecodeBudget& budget = {});
    ~TiffStackSource() override;

    /// Page min(index, n_slices - 1), reached through the page index (its cost does not grow with
    /// the index), decoded afresh with all its samples (samples last). Pages whose strips reuse the
    /// stored bytes of pages read before, and pages beyond what their stored bytes or the file's
    /// size plausibly stand for, are refused (see TiffStripLedger). A page
    /// that cannot be decoded throws utils::tiff::TiffError; the other pages stay readable.
    utils::radmoor::NdArray get_slice(std::int64_t index) override;
    /// The base lines, then the first page's "Shape: ", "Dtype: ", "Photometric: ",
    /// "Compression: " and (when not empty) "Description: " with its first 200 characters.
    QString properties() override;
    /// Closes the file; a second call does nothing.
    void close() noexcept override;

private:
    std::unique_ptr<utils::tiff::TiffFile> _tif; ///< also holds the page list
    TiffStripLedger _ledger; ///< the stored bytes the decoded pages drew on
};

} // namespace korvat::toolboxes::glimora::handlers::tessaron
