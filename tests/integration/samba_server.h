// A Samba server of a test's own on 127.0.0.1 (a port of its own, its state
// in a folder of its own), and clients that connect to its share. Root only.
// Its folder lies where only root may write (under /run), so that the
// check trusts the configuration the server names.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "children.h"
#include "temp_dir.h"

namespace quorvel::testing {

// The machine has what a real server needs: root, smbd and smbclient.
bool samba_here();

class SambaServer {
public:
    // `share_options`: lines added to the share's section ("force user = root").
    explicit SambaServer(const std::string& share_options = "");
    ~SambaServer();
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // Makes `user` (an account of this machine) a user of the server.
    void add_user(const std::string& user);
    // A client of `user` that runs `commands` (smbclient's) and then keeps its
    // connection while the server lives.
    void connect(const std::string& user, const std::string& commands);
    // A client that opens the share's file and keeps it open.
    void hold(const std::string& user = "root") { connect(user, "open budget.txt"); }
    std::string status_json() const;
    const std::string& file() const { return file_; }
    std::string share() const { return dir_.path() + "/share"; }

private:
    void write_config(int port);

    TempDir dir_;
    std::string config_, file_, share_options_;
    int port_ = 0;
    std::unique_ptr<Child> server_;
    std::vector<std::unique_ptr<Child>> clients_;
};

}  // namespace quorvel::testing
