#include "extensions/pdf/src/text/reader.hpp"

#include <exception>
#include <new>
#include <utility>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/src/mupdf/pdf.hpp"
#include "extensions/pdf/src/mupdf/watch.hpp"
#include "extensions/pdf/src/mupdf/worker.hpp"
#include "extensions/pdf/src/text/accents.hpp"
#include "extensions/pdf/src/text/collector.hpp"
#include "extensions/pdf/src/text/pictures.hpp"
#include "extensions/pdf/src/text/split.hpp"

namespace pdf::text {

PageText TextReader::page(const document::Document& document, std::size_t index) const {
    deadline_.check();
    const mupdf::Pdf& pdf = document.pdf();
    PageText result;
    auto size = pdf.display_size(index);
    if (!size) {
        // A page that failed since the system refused memory is no fault of the file.
        if (mupdf::Worker::memory_refused()) throw std::bad_alloc();
        result.damaged = true;
        return result;
    }
    result.width = size->first;
    result.height = size->second;

    mupdf::Watch watch(deadline_);
    Collector collector(pdf.context(), watch, {0, 0, result.width, result.height});
    auto ran = mupdf::run_page(pdf.context(), pdf.document(), static_cast<int>(index),
                               collector.device(), watch);
    if (collector.failure) std::rethrow_exception(collector.failure);
    if (ran == mupdf::Ran::Failed && mupdf::Worker::memory_refused()) throw std::bad_alloc();
    watch.check();

    collector.lines = place_accents(std::move(collector.lines));
    result.pictures =
        pictures(collector.shapes, collector.lines, result.width, result.height, deadline_);
    result.lines = split_columns(std::move(collector.lines));
    result.glyphs_left_out = collector.glyphs_left_out;
    return result;
}

}  // namespace pdf::text
