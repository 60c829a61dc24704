#include "platform/libcurl.hpp"

#include "platform/library.hpp"

namespace platform::libcurl {

const Functions& api() {
    static const Functions loaded = [] {
        library::Library curl("libcurl.so.4");
        auto get = [&]<typename F>(F*& slot, const char* name) { slot = curl.function<F>(name); };
        Functions f{};
        get(f.global_init, "curl_global_init");
        get(f.free, "curl_free");
        get(f.easy_init, "curl_easy_init");
        get(f.easy_cleanup, "curl_easy_cleanup");
        get(f.easy_setopt, "curl_easy_setopt");
        get(f.easy_getinfo, "curl_easy_getinfo");
        get(f.easy_pause, "curl_easy_pause");
        get(f.easy_strerror, "curl_easy_strerror");
        get(f.multi_init, "curl_multi_init");
        get(f.multi_cleanup, "curl_multi_cleanup");
        get(f.multi_add_handle, "curl_multi_add_handle");
        get(f.multi_remove_handle, "curl_multi_remove_handle");
        get(f.multi_perform, "curl_multi_perform");
        get(f.multi_poll, "curl_multi_poll");
        get(f.multi_info_read, "curl_multi_info_read");
        get(f.multi_strerror, "curl_multi_strerror");
        get(f.slist_append, "curl_slist_append");
        get(f.slist_free_all, "curl_slist_free_all");
        get(f.url, "curl_url");
        get(f.url_cleanup, "curl_url_cleanup");
        get(f.url_set, "curl_url_set");
        get(f.url_get, "curl_url_get");
        get(f.url_strerror, "curl_url_strerror");
        return f;
    }();
    return loaded;
}

}  // namespace platform::libcurl
