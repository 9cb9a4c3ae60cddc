// Host "http" device of the plain file service, over libcurl's multi interface: an open
// starts the transfer and returns at once, reads hand over the bytes as they arrive. It
// exists while the network set runs (host::networkSetLoaded), with the proxy and user agent
// of the HTTP client module's argument block.
// Log prefix "http: ".
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef KORU_CURL
#include <curl/curl.h>
#endif

namespace koru::host {

using namespace koru::platform;

namespace {


#ifdef KORU_CURL

constexpr int kMaxTransfers = 8;
constexpr long kMaxRedirects = 8;
constexpr long kConnectSeconds = 20;
constexpr long kStallSeconds = 60;   // below one byte a second for this long fails the transfer

struct Transfer {
    CURL* easy = nullptr;
    std::string data;        // bytes received and not yet handed over, from `head` on
    size_t head = 0;
    bool bodyStarted = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    int64_t delivered = 0;   // bytes handed over so far: the position
    std::string userAgent;   // the HTTP client module's, as it was started
    std::string proxy;       // "host:port", or "" for none
};

struct HttpState {
    CURLM* multi = nullptr;
    std::unique_ptr<Transfer> transfers[kMaxTransfers];
};
HttpState g_http;

size_t received(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->bodyStarted = true;
    t->data.append(bytes, n);
    return n;
}

size_t available(const Transfer& t) { return t.data.size() - t.head; }

Transfer* transferOf(int handle) {
    if (handle < 0 || handle >= kMaxTransfers) return nullptr;
    return g_http.transfers[handle].get();
}

// Moves every transfer on and marks the finished ones.
void perform() {
    int running = 0;
    curl_multi_perform(g_http.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(g_http.multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        for (auto& t : g_http.transfers)
            if (t && t->easy == m->easy_handle) {
                t->done = true;
                t->result = m->data.result;
            }
    }
}

// Runs the transfers until `t` has `want` bytes waiting, its body began (want 0), or it ended.
void pump(Transfer& t, size_t want) {
    for (;;) {
        perform();
        if (t.done || (want == 0 ? t.bodyStarted : available(t) >= want)) return;
        curl_multi_poll(g_http.multi, nullptr, 0, 1000, nullptr);
    }
}

long responseCode(const Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// The console's error number for a failed transfer.
int failure(const Transfer& t) {
    switch (t.result) {
    case CURLE_OK: return 0;
    case CURLE_HTTP_RETURNED_ERROR: {
        const long code = responseCode(t);
        if (code == 404 || code == 410) return ERR_NOENT;
        if (code == 401 || code == 403) return ERR_ACCESS;
        return ERR_IO;
    }
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERR_INVAL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERR_NODEV;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR: return ERR_ACCESS;
    case CURLE_OUT_OF_MEMORY: return ERR_NOMEM;
    default: return ERR_IO;
    }
}

void logFailure(const Transfer& t) {
    dbgprintf("http: %s (%ld)\n", curl_easy_strerror(t.result), responseCode(t));
}

void finish(int handle) {
    auto& t = g_http.transfers[handle];
    if (!t) return;
    curl_multi_remove_handle(g_http.multi, t->easy);
    curl_easy_cleanup(t->easy);
    t.reset();
}

bool setUp(CURL* easy, const char* url, Transfer* t) {
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, received) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, t) == CURLE_OK;
    // Only the web's own protocols, on the first request and on every redirect.
#if LIBCURL_VERSION_NUM >= 0x075500
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS) == CURLE_OK;
#endif
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, t->userAgent.c_str()) == CURLE_OK;
    // The module's proxy setting decides, not the PC's environment: "" means none.
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, t->proxy.c_str()) == CURLE_OK;
    return ok;
}

int openUrl(const char* url) {
    if (!g_http.multi) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_http.multi = curl_multi_init();
        if (!g_http.multi) return ERR_NOMEM;
    }
    int handle = 0;
    while (handle < kMaxTransfers && g_http.transfers[handle]) ++handle;
    if (handle == kMaxTransfers) return ERR_MFILE;
    auto t = std::make_unique<Transfer>();
    const HttpClientSetup client = httpClientSetup();
    t->userAgent = client.userAgent;
    if (client.useProxy) t->proxy = client.proxy;
    t->easy = curl_easy_init();
    if (!t->easy) return ERR_NOMEM;
    if (!setUp(t->easy, url, t.get()) || curl_multi_add_handle(g_http.multi, t->easy) != CURLM_OK) {
        curl_easy_cleanup(t->easy);
        return ERR_INVAL;
    }
    g_http.transfers[handle] = std::move(t);
    perform();   // starts connecting; the answer is waited for by the first seek or read
    return handle;
}

#endif  // KORU_CURL

}  // namespace

bool isUrl(const char* path) {
    return path && (std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0);
}

int httpOpen(const char* url, int flags) {
    if (!networkSetLoaded()) return ERR_NODEV;
    if ((flags & FIO_O_RDWR) != 0 && (flags & FIO_O_RDWR) != FIO_O_RDONLY) return ERR_ROFS;
    if (flags & (FIO_O_CREAT | FIO_O_TRUNC | FIO_O_APPEND)) return ERR_ROFS;
#ifdef KORU_CURL
    return openUrl(url);
#else
    (void)url;
    static bool told = false;
    if (!told) std::fprintf(stderr, "koru: this koru was built without libcurl: no http device\n");
    told = true;
    dbgprintf("http: no HTTP support in this build (libcurl missing)\n");
    return ERR_NODEV;
#endif
}

int httpRead(int handle, void* buffer, int length) {
#ifdef KORU_CURL
    Transfer* t = transferOf(handle);
    if (!t) return ERR_BADF;
    if (length < 0 || (!buffer && length > 0)) return ERR_INVAL;
    pump(*t, static_cast<size_t>(length));
    const size_t n = std::min(available(*t), static_cast<size_t>(length));
    if (n == 0 && t->done && t->result != CURLE_OK) {
        logFailure(*t);
        return failure(*t);
    }
    std::memcpy(buffer, t->data.data() + t->head, n);
    t->head += n;
    t->delivered += static_cast<int64_t>(n);
    if (t->head == t->data.size()) {
        t->data.clear();
        t->head = 0;
    }
    return static_cast<int>(n);
#else
    (void)handle, (void)buffer, (void)length;
    return ERR_BADF;
#endif
}

int64_t httpSeek(int handle, int64_t offset, int whence) {
#ifdef KORU_CURL
    Transfer* t = transferOf(handle);
    if (!t) return -1;
    if (whence == 2) {
        // The length is known once the answer's body begins (or the transfer ended).
        pump(*t, 0);
        if (t->done && t->result != CURLE_OK && available(*t) == 0) {
            logFailure(*t);
            return failure(*t);
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0 && t->done) length = t->delivered + static_cast<curl_off_t>(available(*t));
        return offset == 0 ? (length < 0 ? 0 : length) : -1;
    }
    // A stream: only the position it is at can be sought.
    if (whence == 0 || whence == 1) {
        const int64_t target = whence == 0 ? offset : t->delivered + offset;
        return target == t->delivered ? target : -1;
    }
    return -1;
#else
    (void)handle, (void)offset, (void)whence;
    return -1;
#endif
}

int httpClose(int handle) {
#ifdef KORU_CURL
    if (!transferOf(handle)) return ERR_BADF;
    finish(handle);
    return 0;
#else
    (void)handle;
    return ERR_BADF;
#endif
}

void httpCloseAll() {
#ifdef KORU_CURL
    for (int i = 0; i < kMaxTransfers; ++i) finish(i);
#endif
}

}  // namespace koru::host
