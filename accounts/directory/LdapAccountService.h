#pragma once
// The account service of an Active Directory domain, read over LDAP: users, local groups
// (built-in and domain-local) and global groups (global and universal) with their SIDs,
// logon figures and memberships, so the account table shows a domain the way it shows
// the local machine.
//
// BeginRefresh logs on when there is no session yet and reads the directory afresh (a
// few paged searches, see ReadDirectory); every other call answers from that reading.
// Each enumeration page holds all entries. The refresh may run on a worker thread; Cancel
// may be called from any thread, also before the refresh has begun.

#include "accounts/RecordAccountService.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/DcLogonFigures.h"
#include "accounts/directory/DirectorySnapshot.h"
#include "accounts/directory/KerberosLogon.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/table/RefreshControl.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quendry {

struct TDomainOptions {
    // The domain's DNS name (realm), for example EXAMPLE.COM. Needed to find a domain
    // controller and to form the bind name of a password logon.
    std::string Realm;
    // A domain controller's host name; empty: the DNS SRV record of the realm.
    std::string Server;
    std::uint16_t Port = 0;
    // Kerberos logons default to a sealed plain connection, password logons to StartTLS.
    // Ldaps may be asked for either; a password never goes over Plain.
    TLdapTransport Transport = TLdapTransport::Plain;
    bool TransportGiven = false;
    std::string CaFile;
    std::chrono::milliseconds ConnectTimeout{5000};
    std::chrono::milliseconds OperationTimeout{10000};
    // Bounds a whole logon: the DC lookup and the connect and bind of every candidate DC.
    // The time a person takes to type a password is not counted.
    std::chrono::milliseconds LogonTimeout{30000};
    TDirectoryReadOptions Read;
    // The logon figures of the first DC alone, not merged over every DC of the domain.
    bool OneDc = false;
    // A password goes by a simple bind over verified TLS to the DC asked alone, for a KDC
    // that cannot be reached; the other DCs are then not asked. Otherwise a password
    // gets a Kerberos ticket and every DC is bound with GSSAPI.
    bool SimpleBind = false;
    // The port the KDC of a domain controller answers Kerberos on, over TCP.
    std::uint16_t KdcPort = 88;
    // How long the other DCs' reads may go on once the listing is read; a DC still
    // reading then is named as not answering.
    std::chrono::milliseconds PeerReadBudget = kPeerReadBudget;
};

// A status text for the person waiting ("Logging on to dc1.example.com:389...").
using TStatusFn = std::function<void(const std::string& text)>;

// A bound session with a domain controller.
struct TDomainSession {
    std::unique_ptr<TLdapConnection> Connection;
    bool Kerberos = false;
    // The ticket got with a password, when the logon was one; it lives with the session.
    std::shared_ptr<TKerberosCache> Ticket;
    // A password went by a simple bind: the other DCs were not asked.
    bool SimpleBind = false;
    // The port the KDC of a domain controller answers Kerberos on, over TCP.
    std::uint16_t KdcPort = 88;
    // The domain's other DCs, logged on to with the same logon (unless OneDc).
    TDcPeers Peers;
};

// The bounds of one logon that starts now: options.LogonTimeout from now, and cancel.
TWaitBounds LogonBounds(const TDomainOptions& options, const std::atomic<bool>* cancel);

// Finds a domain controller and logs on with SASL GSSAPI: with `credentials`, from a
// ticket-granting ticket got with the password (KerberosLogon.h; the password is wiped
// once the ticket is had; an empty one is refused before anything goes out), with
// `ticket`, from that one, else from the caller's Kerberos ticket. With
// options.SimpleBind a password goes instead by a simple bind over TLS, only to a DC
// whose name lies inside the realm, and no other DC is asked. Candidate DCs from DNS are
// tried in turn until bounds end the logon. Then, unless options.OneDc, the domain's
// other DCs as the first lists them, with the same Kerberos logon (DcLogonFigures.h); one
// that fails is kept with its reason. `status` names each DC as it is tried. Throws
// TServiceError.
TDomainSession LogOnToDomain(const TDomainOptions& options, TCredentials* credentials,
                             const TWaitBounds& bounds, const TStatusFn& status = {},
                             std::shared_ptr<TKerberosCache> ticket = nullptr);

class TLdapAccountService final : public TRecordAccountService, public IRefreshControl {
  public:
    // Logs on at the first refresh, on the thread that refreshes: logon is called with
    // the refresh's cancel flag and the status callback and returns the session.
    using TLogonFn =
        std::function<TDomainSession(const std::atomic<bool>* cancel, const TStatusFn& status)>;
    TLdapAccountService(TDomainOptions options, TLogonFn logon);

    // Logs on now (see LogOnToDomain), within options.LogonTimeout. Throws TServiceError.
    static std::unique_ptr<TLdapAccountService> Connect(const TDomainOptions& options,
                                                        TCredentials* credentials);

    ~TLdapAccountService() override;
    TLdapAccountService(const TLdapAccountService&) = delete;
    TLdapAccountService& operator=(const TLdapAccountService&) = delete;

    IRefreshControl* RefreshControl() override { return this; }
    // Called on the refreshing thread for each DC tried and every page read ("Reading
    // users: 12,000"). Set before the refresh starts.
    void SetProgress(std::function<void(const std::string& text)> progress) override {
        progress_ = std::move(progress);
    }
    // Ends a running BeginRefresh soon (it throws TServiceError, Cancelled). Any thread;
    // a cancel that comes before BeginRefresh ends the next one. A refresh, once it ends,
    // clears it.
    void Cancel() override { cancel_.store(true); }

    // Logs on when there is no session, then reads the directory afresh. Throws
    // TServiceError; the previous reading then stays (unless EndRefresh dropped it).
    void BeginRefresh() override;
    // Drops the reading once the table holds its rows, so that the next refresh does not
    // hold it beside its own; the session, the domain's name and the logon figures' status
    // stay.
    void EndRefresh() override;

    // "Logon figures: 2 of 3 domain controllers; ..." once a refresh has read them.
    std::string LogonStatus() const override { return figures_.Status(); }
    // The same line while a DC did not answer.
    std::string LogonWarning() const override { return figures_.Warning(); }

    // The DC of the session; only once logged on.
    const TLdapServer& Server() const { return session_.Connection->Server(); }

  protected:
    // The last reading's records (see TDirectorySnapshot for the rules they follow).
    TRecordStore& Store() override;
    // A name the store does not list (a computer, a distribution group, one made
    // since) is looked up in the directory by its sAMAccountName.
    std::optional<TLookupResult> LookupElsewhere(const std::string& name) override;
    // The logon figures merged over every DC that answered, laid over each listed user's.
    void ReadUserFacts(std::span<const std::uint32_t> users) override;
    void AddUserFacts(std::size_t listed, TUserEntry& entry) override;
    void AdjustFindingContext(TFindingContext& context) const override;
    void EndUserFacts() override;

  private:
    void Read();

    TDomainOptions options_;
    TLogonFn logon_;
    TDomainSession session_;
    TDirectorySnapshot snapshot_;
    TDcFigures figures_;
    // The users of the listing under way, in the store's numbering.
    std::span<const std::uint32_t> listed_;
    std::function<void(const std::string& text)> progress_;
    std::atomic<bool> cancel_{false};
};

} // namespace quendry
