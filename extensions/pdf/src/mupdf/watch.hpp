#pragma once

#include <memory>

#include "extensions/pdf/src/limit.hpp"

struct fz_context;
struct fz_device;
struct pdf_document;

// Deadlines inside MuPDF. An exception must not cross MuPDF's frames, so a check made while
// MuPDF runs only raises the cookie's abort flag, which MuPDF's interpreter polls between
// operators; `Expired` is thrown after MuPDF has returned.
namespace pdf::mupdf {

class Watch {
  public:
    explicit Watch(const limit::Deadline& deadline);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // MuPDF's cookie, to pass to the operations that take one.
    void* cookie() const;
    // Raises the abort flag once the deadline has passed; true when it is raised. Never
    // throws, so devices may call it from inside MuPDF.
    bool poll() const noexcept;
    // Throws `limit::Expired` when the work was stopped at the deadline.
    void check() const;

  private:
    const limit::Deadline& deadline_;
    struct Cookie;
    std::unique_ptr<Cookie> cookie_;
};

// A device that draws nothing and polls the watch at every drawing operation; put beside the
// device that does the work (MuPDF's tee device) so that the work stops at the deadline.
// Null when MuPDF cannot make it.
fz_device* deadline_device(fz_context* context, const Watch& watch);

enum class Ran {
    Finished,
    Stopped,  // at the deadline, through the cookie
    Failed,   // MuPDF raised an error
};

// Interprets one page's contents, with its annotations, into `device`, and closes it.
Ran run_page(fz_context* context, pdf_document* document, int index, fz_device* device,
             const Watch& watch);

}  // namespace pdf::mupdf
