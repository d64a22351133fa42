/*
 * Checks the process-wide service through which code looks up functions and settings by name.
 * bind() gives the linked function unless an override was provided for that module and name, and
 * throws BindingError when the name was removed, the module was failed or the signature differs.
 * The tests share one instance, so the fixture resets it after each; overrides and counts would
 * otherwise leak into the next.
 */
#include <korvat/utils/host_services.h>

#include <gtest/gtest.h>

using korvat::utils::BindingError;
using korvat::utils::HostServices;

namespace {

const QString MODULE = QStringLiteral("korvat.test.module");

int linked_answer()
{
    return 1;
}

class HostServicesTest : public ::testing::Test {
protected:
    void TearDown() override { services.reset(); }
    HostServices& services = HostServices::instance();
};

TEST_F(HostServicesTest, BindsTheLinkedFunctionUnlessOverridden)
{
    EXPECT_EQ(services.bind<int()>(MODULE, "answer", linked_answer)(), 1);
    services.provide<int()>(MODULE, "answer", [] { return 2; });
    EXPECT_EQ(services.bind<int()>(MODULE, "answer", linked_answer)(), 2);
    services.reset();
    EXPECT_EQ(services.bind<int()>(MODULE, "answer", linked_answer)(), 1);
}

TEST_F(HostServicesTest, FailedLookupsThrowAndStillCount)
{
    services.remove(MODULE, "answer");
    EXPECT_THROW(services.bind<int()>(MODULE, "answer", linked_answer), BindingError);
    // Other names of the module stay bindable.
    EXPECT_NO_THROW(services.bind<int()>(MODULE, "other", linked_answer));

    services.fail_module(MODULE, QStringLiteral("korvat.test.module cannot be loaded"));
    try {
        services.bind<int()>(MODULE, "other", linked_answer);
        FAIL() << "binding should fail";
    } catch (const BindingError& error) {
        EXPECT_STREQ(error.what(), "korvat.test.module cannot be loaded");
    }
    // "answer" was looked up once and failed; "other" succeeded once and failed once. Failures
    // count too, so the total is 3.
    EXPECT_EQ(services.lookup_count(MODULE, "answer"), 1);
    EXPECT_EQ(services.lookup_count(MODULE, "other"), 2);
    EXPECT_EQ(services.lookup_count(), 3);
}

TEST_F(HostServicesTest, AnOverrideOfAnotherSignatureIsABindingError)
{
    services.provide<QString()>(MODULE, "answer", [] { return QStringLiteral("two"); });
    // The mismatch must surface while binding, before anyone holds a function of the wrong type.
    EXPECT_THROW(services.bind<int()>(MODULE, "answer", linked_answer), BindingError);
}

TEST_F(HostServicesTest, SettingsFallBackWhenUnset)
{
    EXPECT_EQ(services.setting("key", "fallback"), "fallback");
    services.set_setting("key", "value");
    EXPECT_EQ(services.setting("key", "fallback"), "value");
}

} // namespace
