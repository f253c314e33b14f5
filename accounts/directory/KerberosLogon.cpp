#include "accounts/directory/KerberosLogon.h"

#include "accounts/ServiceError.h"

#include "accounts/directory/KdcExchange.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <profile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;

// The library's text for a code, without anything of the password (it never holds any).
std::string KrbText(krb5_context context, krb5_error_code code) {
    const char* message = krb5_get_error_message(context, code);
    std::string text = message ? message : "Kerberos error " + std::to_string(code);
    krb5_free_error_message(context, message);
    return text;
}

[[noreturn]] void FailTicket(krb5_context context, krb5_error_code code,
                             const std::string& principal) {
    switch (code) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
        throw TServiceError(Kind::WrongPassword,
                            "The KDC refused the user name or password for " + principal + ".");
    case KRB5KDC_ERR_KEY_EXP:
        throw TServiceError(Kind::AccountProblem,
                            "The password of " + principal + " has expired and must be changed.");
    case KRB5KDC_ERR_CLIENT_REVOKED:
        throw TServiceError(Kind::AccountProblem,
                            "The account " + principal + " is disabled, locked out or expired.");
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_CANT_RESOLVE:
    case KRB5_REALM_UNKNOWN:
        throw TServiceError(Kind::NoDcAnswering,
                            "No KDC of the realm answered for " + principal + " (" +
                                KrbText(context, code) +
                                "); --simple-bind logs on to the one domain controller asked "
                                "over TLS instead.");
    default:
        throw TServiceError(Kind::KerberosFailure, "No Kerberos ticket was had for " + principal +
                                                       ": " + KrbText(context, code) + ".");
    }
}

// The library's requests to a KDC, sent by this program's own bounded exchange: the
// hook answers each itself, so the library never waits on a KDC.
struct TKdcHook {
    const TKdcs& Kdcs;
    // Why the last KDC asked gave no answer.
    std::optional<TServiceError> Failure;

    static krb5_error_code Send(krb5_context, void* data, const krb5_data*,
                                const krb5_data* message, krb5_data** newMessage,
                                krb5_data** reply) {
        auto& hook = *static_cast<TKdcHook*>(data);
        *newMessage = nullptr;
        *reply = nullptr;
        for (const std::string& host : hook.Kdcs.Hosts) {
            try {
                const std::string answer = ExchangeWithKdc(
                    host, hook.Kdcs.Port, std::string_view(message->data, message->length),
                    hook.Kdcs.ConnectTimeout, hook.Kdcs.Silence, hook.Kdcs.Bounds);
                // Freed by the library as any krb5_data of its own.
                auto* out = static_cast<krb5_data*>(std::calloc(1, sizeof(krb5_data)));
                char* bytes =
                    static_cast<char*>(std::malloc(std::max<std::size_t>(1, answer.size())));
                if (!out || !bytes) {
                    std::free(out);
                    std::free(bytes);
                    return ENOMEM;
                }
                std::memcpy(bytes, answer.data(), answer.size());
                out->magic = KV5M_DATA;
                out->length = static_cast<unsigned int>(answer.size());
                out->data = bytes;
                *reply = out;
                return 0;
            } catch (const TServiceError& error) {
                hook.Failure = error;
                if (error.Kind() == Kind::Cancelled || hook.Kdcs.Bounds.Expired())
                    break;
            }
        }
        return KRB5_KDC_UNREACH;
    }
};

// A list of strings as the profile library hands them out: malloc'd, null-terminated.
char** CopyList(const std::vector<std::string>& values) {
    auto** list = static_cast<char**>(std::calloc(values.size() + 1, sizeof(char*)));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(list[i] = strdup(values[i].c_str()))) {
            for (std::size_t j = 0; j < i; ++j)
                std::free(list[j]);
            std::free(list);
            return nullptr;
        }
    return list;
}

} // namespace

// The settings the library reads, but for the realm's KDCs, which are the ones given: the
// library looks its KDCs up before the hook is asked, and must not fail for want of a
// configuration or DNS records.
struct TKerberosCache::TKdcProfile {
    profile_t Base = nullptr; // the configuration's; may be none
    std::string Realm;
    std::vector<std::string> Kdcs;

    ~TKdcProfile() {
        if (Base)
            profile_release(Base);
    }

    static long GetValues(void* data, const char* const* names, char*** values) {
        const auto* self = static_cast<const TKdcProfile*>(data);
        if (names && names[0] && names[1] && names[2] && !names[3] &&
            std::strcmp(names[0], "realms") == 0 && self->Realm == names[1] &&
            std::strcmp(names[2], "kdc") == 0) {
            *values = CopyList(self->Kdcs);
            return *values ? 0 : ENOMEM;
        }
        if (!self->Base)
            return PROF_NO_RELATION;
        char** found = nullptr;
        if (const long rc = profile_get_values(self->Base, const_cast<const char**>(names), &found))
            return rc;
        std::vector<std::string> copy;
        for (char** v = found; v && *v; ++v)
            copy.emplace_back(*v);
        profile_free_list(found);
        *values = CopyList(copy);
        return *values ? 0 : ENOMEM;
    }
    static void FreeValues(void*, char** values) {
        for (char** v = values; v && *v; ++v)
            std::free(*v);
        std::free(values);
    }
};

std::string KerberosPrincipal(const std::string& user, const std::string& realm) {
    if (user.find('@') != std::string::npos || realm.empty())
        return user;
    std::string upper = realm;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return user + "@" + upper;
}

TKerberosCache::TKerberosCache(const std::string& user, const std::string& realm, TSecret& password,
                               const TKdcs& kdcs)
    : principal_(KerberosPrincipal(user, realm)) {
    struct TWipe {
        TSecret& secret;
        ~TWipe() { secret.Wipe(); }
    } wipe{password};
    if (password.Empty())
        throw TServiceError(Kind::WrongPassword, "An empty password is refused.");
    const auto failStart = [this] {
        context_ = nullptr;
        throw TServiceError(Kind::KerberosFailure, "The Kerberos library could not start.");
    };
    if (kdcs.Hosts.empty()) {
        if (krb5_init_context(&context_) != 0)
            failStart();
    } else {
        profile_ = std::make_unique<TKdcProfile>();
        profile_->Kdcs = kdcs.Hosts;
        const std::size_t at = principal_.rfind('@');
        profile_->Realm = at == std::string::npos ? realm : principal_.substr(at + 1);
        krb5_context plain = nullptr;
        if (krb5_init_context(&plain) != 0)
            failStart();
        if (krb5_get_profile(plain, &profile_->Base) != 0)
            profile_->Base = nullptr;
        krb5_free_context(plain);
        profile_vtable table{};
        table.minor_ver = 1;
        table.get_values = &TKdcProfile::GetValues;
        table.free_values = &TKdcProfile::FreeValues;
        profile_t profile = nullptr;
        if (profile_init_vtable(&table, profile_.get(), &profile) != 0)
            failStart();
        const krb5_error_code code = krb5_init_context_profile(profile, 0, &context_);
        profile_release(profile);
        if (code != 0)
            failStart();
    }
    // Whatever fails from here on frees what was made.
    struct TUndo {
        TKerberosCache& self;
        bool done = false;
        ~TUndo() {
            if (done)
                return;
            if (self.cache_)
                krb5_cc_destroy(self.context_, self.cache_);
            krb5_free_context(self.context_);
            self.cache_ = nullptr;
            self.context_ = nullptr;
        }
    } undo{*this};

    krb5_principal client = nullptr;
    if (const krb5_error_code code = krb5_parse_name(context_, principal_.c_str(), &client))
        throw TServiceError(Kind::WrongPassword,
                            "The user name " + principal_ +
                                " is no Kerberos name: " + KrbText(context_, code) + ".");
    struct TFreePrincipal {
        krb5_context context;
        krb5_principal principal;
        ~TFreePrincipal() { krb5_free_principal(context, principal); }
    } freeClient{context_, client};

    // The password is handed over NUL-terminated, from a buffer of its own that is
    // wiped with the one it came from.
    TSecret terminated = TSecret::OfSize(password.Size() + 1);
    std::char_traits<char>::copy(terminated.Data(), password.Data(), password.Size());
    terminated.Data()[password.Size()] = '\0';
    password.Wipe();

    krb5_get_init_creds_opt* options = nullptr;
    if (const krb5_error_code code = krb5_get_init_creds_opt_alloc(context_, &options))
        FailTicket(context_, code, principal_);
    struct TFreeOptions {
        krb5_context context;
        krb5_get_init_creds_opt* options;
        ~TFreeOptions() { krb5_get_init_creds_opt_free(context, options); }
    } freeOptions{context_, options};
    // Nothing is asked of anyone: the password is all there is.
    krb5_get_init_creds_opt_set_forwardable(options, 0);
    krb5_get_init_creds_opt_set_proxiable(options, 0);

    TKdcHook hook{kdcs, std::nullopt};
    if (!kdcs.Hosts.empty())
        krb5_set_kdc_send_hook(context_, &TKdcHook::Send, &hook);
    krb5_creds creds{};
    const krb5_error_code got = krb5_get_init_creds_password(
        context_, &creds, client, terminated.Data(), nullptr, nullptr, 0, nullptr, options);
    terminated.Wipe();
    krb5_set_kdc_send_hook(context_, nullptr, nullptr);
    if (got == KRB5_KDC_UNREACH && hook.Failure) {
        if (hook.Failure->Kind() == Kind::Cancelled)
            throw *hook.Failure;
        throw TServiceError(hook.Failure->Kind(),
                            "No Kerberos ticket was had for " + principal_ + ": " +
                                hook.Failure->what() +
                                " --simple-bind logs on to the one domain controller asked over "
                                "TLS instead.");
    }
    if (got != 0)
        FailTicket(context_, got, principal_);
    struct TFreeCreds {
        krb5_context context;
        krb5_creds& creds;
        ~TFreeCreds() { krb5_free_cred_contents(context, &creds); }
    } freeCreds{context_, creds};

    // A MEMORY: cache lives in this process alone and goes with it.
    if (const krb5_error_code code = krb5_cc_new_unique(context_, "MEMORY", nullptr, &cache_)) {
        cache_ = nullptr;
        FailTicket(context_, code, principal_);
    }
    if (const krb5_error_code code = krb5_cc_initialize(context_, cache_, client))
        FailTicket(context_, code, principal_);
    if (const krb5_error_code code = krb5_cc_store_cred(context_, cache_, &creds))
        FailTicket(context_, code, principal_);
    char* fullName = nullptr;
    if (const krb5_error_code code = krb5_cc_get_full_name(context_, cache_, &fullName))
        FailTicket(context_, code, principal_);
    name_ = fullName;
    krb5_free_string(context_, fullName);
    undo.done = true;
}

TKerberosCache::~TKerberosCache() {
    if (cache_)
        krb5_cc_destroy(context_, cache_);
    if (context_)
        krb5_free_context(context_);
}

TKerberosCacheInUse::TKerberosCacheInUse(const std::string& cacheName) {
    if (cacheName.empty())
        return;
    OM_uint32 minor = 0;
    const char* previous = nullptr;
    if (gss_krb5_ccache_name(&minor, cacheName.c_str(), &previous) != GSS_S_COMPLETE)
        throw TServiceError(Kind::KerberosFailure,
                            "The Kerberos credential cache could not be chosen.");
    if (previous)
        previous_ = previous;
    set_ = true;
}

TKerberosCacheInUse::~TKerberosCacheInUse() {
    if (!set_)
        return;
    OM_uint32 minor = 0;
    gss_krb5_ccache_name(&minor, previous_.empty() ? nullptr : previous_.c_str(), nullptr);
}

} // namespace quendry
