/*
 * Fills one table of libcurl functions on the first call of api; the static's initialiser makes
 * other threads wait until it is complete, and later calls return the same table.
 */
#include "platform/libcurl.hpp"

#include "platform/library.hpp"

namespace platform::libcurl {

const Functions& api() {
    static const Functions loaded = [] {
        library::Library curl("libcurl.so.4");
        Functions f{};
        // Only looked up, not called: unlike the libcrypto table, this one does no set-up of its
        // library, so getting the table does not initialise libcurl.
        curl.bind(f.global_init, "curl_global_init");
        curl.bind(f.free, "curl_free");
        curl.bind(f.easy_init, "curl_easy_init");
        curl.bind(f.easy_cleanup, "curl_easy_cleanup");
        curl.bind(f.easy_setopt, "curl_easy_setopt");
        curl.bind(f.easy_getinfo, "curl_easy_getinfo");
        curl.bind(f.easy_pause, "curl_easy_pause");
        curl.bind(f.easy_strerror, "curl_easy_strerror");
        curl.bind(f.multi_init, "curl_multi_init");
        curl.bind(f.multi_cleanup, "curl_multi_cleanup");
        curl.bind(f.multi_add_handle, "curl_multi_add_handle");
        curl.bind(f.multi_remove_handle, "curl_multi_remove_handle");
        curl.bind(f.multi_perform, "curl_multi_perform");
        curl.bind(f.multi_poll, "curl_multi_poll");
        curl.bind(f.multi_info_read, "curl_multi_info_read");
        curl.bind(f.multi_strerror, "curl_multi_strerror");
        curl.bind(f.slist_append, "curl_slist_append");
        curl.bind(f.slist_free_all, "curl_slist_free_all");
        curl.bind(f.url, "curl_url");
        curl.bind(f.url_cleanup, "curl_url_cleanup");
        curl.bind(f.url_set, "curl_url_set");
        curl.bind(f.url_get, "curl_url_get");
        curl.bind(f.url_strerror, "curl_url_strerror");
        // Reached only when each lookup above has succeeded, since a failed one ends the process;
        // callers need not test the slots for null.
        return f;
    }();
    return loaded;
}

}  // namespace platform::libcurl
