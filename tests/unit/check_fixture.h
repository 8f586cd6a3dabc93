// quorvel-check run in-process over the platform fakes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/run.h"
#include "fakes.h"
#include "temp_dir.h"

namespace quorvel::cli {

// A watch that never waits: each wait may have seen a close.
struct NoCloses : platform::CloseWatch {
    void clear() override {}
    // Returns at once, so any wait for a close never blocks a test.
    void wait(std::chrono::milliseconds) override {}
};

// Each test gets a fresh folder and fresh fakes; SetUp wires these same fake objects into the
// services, so a test changes their fields and the check sees the change.
struct CheckFixture : ::testing::Test {
    quorvel::testing::TempDir tmp;
    std::shared_ptr<quorvel::testing::FakeKernel32> kernel32 = std::make_shared<quorvel::testing::FakeKernel32>();
    std::shared_ptr<quorvel::testing::FakeProcesses> procs = std::make_shared<quorvel::testing::FakeProcesses>();
    CheckServices services;
    CheckOutput output;

    void SetUp() override {
        services.analysis.kernel32 = kernel32;
        services.analysis.processes = procs;
        services.analysis.runner = std::make_shared<quorvel::testing::FakeRunner>();
        services.watch_closes = [](const std::string&) { return std::make_unique<NoCloses>(); };
        services.version = "9.9";
    }

    int check(std::vector<std::string> args) {
        // Clears the last run's output first, so each check's assertions see only its own text;
        // returns that run's exit status.
        output = {};
        return run(args, output, services);
    }
};

}  // namespace quorvel::cli
