// The RPC relays under test: each test runs in a private network and mount
// namespace of its own (loopback up, a private /run) with Debian's rpcbind,
// so the relays register and are found as on the KRUV without touching a
// portmapper of the machine. The relays run against racksim and rackmgr
// (RackSystemTest) or against a stand-in of rackmgr that records every
// request.
#pragma once

#include "common/rack_protocol.h"
#include "tests/fbusmgr/fake_rack_server.h"
#include "tests/support/rack_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <rpc/rpc.h>
#include <string>
#include <vector>

// A program built for the tests (build/tests).
std::string TestProgram(const std::string &name);

// One request as the stand-in of rackmgr received it.
struct RecordedRequest {
    RackRequestHeader h;
    std::vector<uint8_t> data; // the data bytes that came
    size_t size() const
    {
        return sizeof h + data.size();
    }
};

// An answer of the stand-in: status, data; the slot is the request's.
struct StandInAnswer {
    int32_t status = 0;
    std::vector<uint8_t> data;
};

// rackmgr as a thread of the test: records each request and answers it
// with what `answer` returns (status 0 and no data by default).
class RecordingRackmgr
{
  public:
    using Answer = std::function<StandInAnswer(const RecordedRequest &)>;
    bool start(Answer answer = nullptr);
    std::vector<RecordedRequest> requests();
    size_t count();
    void clear();

  private:
    std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    Answer answer_;
    FakeRackServer server_;
};

// What rackreq printed for one request.
struct RackreqAnswer {
    int status = 0;
    int slot = -1;
    std::vector<uint8_t> data;
};

class RelayTest : public RackSystemTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // racksim with `rackText` and rackmgr, once rackmgr answers (its name
    // may be there a moment before it takes connections).
    void startRack(const std::string &rackText);
    // Starts a relay from the shell (daemon mode) and waits until its
    // parent has returned and both transports are registered; returns the
    // daemon's pid, which the test reaps.
    pid_t startRelay(const std::string &name, const std::vector<std::string> &args = {});
    void stopRelay(pid_t pid);
    // A client of a registered program on "tcp" or "udp", found through
    // the portmapper; destroyed at the end of the test.
    CLIENT *client(rpcprog_t program, rpcvers_t version, const char *transport);
    // A client of a port (the inetd tests).
    CLIENT *clientAt(uint16_t port, rpcprog_t program, rpcvers_t version, const char *transport);
    // The RPC status of the last call of a client.
    static enum clnt_stat lastStatus(CLIENT *clnt);
    // The same request through rackreq.
    RackreqAnswer rackreq(uint32_t code, uint16_t slot, const std::vector<uint8_t> &data = {});
    // What the relays wrote on the console.
    std::string console()
    {
        return root.readFile("/dev/console");
    }
    // Output of a command run in the test's namespace.
    static int run(const std::string &command, std::string *output);

    std::vector<pid_t> relays;
    std::vector<CLIENT *> clients;
    std::unique_ptr<Child> rpcbind;
};

// The filter of an empty argument or result.
bool_t XdrNone(XDR *, void *);

// Calls procedure `proc` with the given filters (XdrNone for none);
// returns the RPC status.
template <typename A, typename R>
enum clnt_stat RpcCall(CLIENT *clnt, rpcproc_t proc, bool_t (*argFilter)(XDR *, A *), A *arg,
                       bool_t (*resFilter)(XDR *, R *), R *res)
{
    struct timeval timeout = {20, 0};
    return clnt_call(clnt, proc, reinterpret_cast<xdrproc_t>(argFilter),
                     reinterpret_cast<caddr_t>(arg), reinterpret_cast<xdrproc_t>(resFilter),
                     reinterpret_cast<caddr_t>(res), timeout);
}
// Frees what a call decoded into `res`.
template <typename R> void RpcFree(CLIENT *clnt, bool_t (*filter)(XDR *, R *), R *res)
{
    clnt_freeres(clnt, reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<caddr_t>(res));
}

// The fields of a result (or of rackreq's answer mapped the same way), to
// compare and show them.
using Fields = std::vector<long>;
std::string Show(const Fields &fields);

// Little-endian words of rack data, as the relays put them into shorts.
short WordAt(const std::vector<uint8_t> &data, size_t index);

// Little-endian bytes of 16- and 32-bit values, to build rack data.
std::vector<uint8_t> Le16(std::initializer_list<uint16_t> words);
std::vector<uint8_t> Le32(uint32_t value);
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

// The result of one call through an rpcgen client stub, taken out of the
// stub's static record (the next call of the stub clears that) and freed
// with the stub's filter when it goes. After an RPC error it is all zeros
// and status() tells the error.
template <typename Res> class StubResult
{
  public:
    StubResult(CLIENT *clnt, Res *res, bool_t (*filter)(XDR *, Res *))
        : clnt_(clnt), ok_(res != nullptr), filter_(filter)
    {
        clnt_geterr(clnt, &err_);
        if (res) {
            value_ = *res;
            memset(static_cast<void *>(res), 0, sizeof *res);
        }
    }
    ~StubResult()
    {
        if (ok_)
            clnt_freeres(clnt_, reinterpret_cast<xdrproc_t>(filter_),
                         reinterpret_cast<caddr_t>(&value_));
    }
    StubResult(const StubResult &) = delete;
    StubResult &operator=(const StubResult &) = delete;
    StubResult(StubResult &&other) noexcept
        : clnt_(other.clnt_), ok_(other.ok_), filter_(other.filter_), err_(other.err_),
          value_(other.value_)
    {
        other.ok_ = false;
    }
    explicit operator bool() const
    {
        return ok_;
    }
    const Res *operator->() const
    {
        return &value_;
    }
    const Res &operator*() const
    {
        return value_;
    }
    enum clnt_stat status() const
    {
        return ok_ ? RPC_SUCCESS : err_.re_status;
    }

  private:
    CLIENT *clnt_;
    bool ok_;
    bool_t (*filter_)(XDR *, Res *);
    struct rpc_err err_;
    Res value_{};
};

// Calls a stub: Invoke(clnt, rack_read_dpram_1, &arg, xdr_DpramData).
template <typename Res, typename Arg>
StubResult<Res> Invoke(CLIENT *clnt, Res *(*stub)(Arg *, CLIENT *), Arg *arg,
                       bool_t (*filter)(XDR *, Res *))
{
    Res *res = stub(arg, clnt);
    return StubResult<Res>(clnt, res, filter);
}

// The bytes of an opaque.
inline std::vector<uint8_t> Bytes(const char *data, unsigned length)
{
    return length ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
}
