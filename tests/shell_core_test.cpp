#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace tolva::shell;

TEST(EventHub, RefusesIllegalNamesAndSerialisesOnce) {
    EventHub hub;
    std::vector<std::pair<std::string, std::string>> got;
    hub.set_deliver([&](const std::string& n, const std::string& p) { got.emplace_back(n, p); });
    hub.emit("xt:tray:navigate", "/epg");
    hub.emit("xt:bad name", 1);
    hub.emit("xt:bad.name", 1);
    hub.emit("xt:warmup-progress", nlohmann::json{{"jobId", "a"}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "xt:tray:navigate");
    EXPECT_EQ(got[0].second, "\"/epg\"");
    EXPECT_EQ(got[1].second, R"({"jobId":"a"})");
}

TEST(EventHub, EmitWithoutDelivererOrThrowingDelivererReturnsNormally) {
    EventHub hub;
    hub.emit("xt:warmup-done", nullptr);
    hub.set_deliver([](const std::string&, const std::string&) { throw std::runtime_error("gone"); });
    hub.emit("xt:warmup-done", nullptr);
    SUCCEED();
}

TEST(StateRegistry, OneValuePerType) {
    struct A { int v = 1; };
    struct B {};
    StateRegistry r;
    r.manage(std::make_shared<A>());
    EXPECT_THROW(r.manage(std::make_shared<A>()), std::logic_error);
    EXPECT_EQ(r.try_get<A>()->v, 1);
    EXPECT_EQ(r.try_get<B>(), nullptr);
}

TEST(Runtime, SpawnRunsOnWorkersAndBlockingPool) {
    Runtime rt(2, 2);
    std::promise<std::thread::id> a, b;
    rt.spawn([&] { a.set_value(std::this_thread::get_id()); });
    rt.spawn_blocking([&] { b.set_value(std::this_thread::get_id()); });
    EXPECT_NE(a.get_future().get(), std::this_thread::get_id());
    EXPECT_NE(b.get_future().get(), std::this_thread::get_id());
    rt.stop();
    rt.stop();
}
