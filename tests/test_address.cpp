#include "device/address.h"
#include "device/httpclient.h"

#include <gtest/gtest.h>

namespace {

TEST(ComposeAddresses, FiveDigitsAndNothingEscaped) {
    const auto addresses = composeaddresses("http://dev", "a b&c");
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(addresses[i],
                  "http://dev/cgi-bin/getdata.cgi?uid=a b&c&value=" + std::to_string(i));
}

TEST(ComposeAddresses, CutAt255Bytes) {
    // 222 bytes of base URL and UID leave room for the digit; 223 do not.
    const std::string url(200, 'u');
    auto whole = composeaddresses(url, std::string(22, 'i'));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].size(), 255u);
        EXPECT_EQ(whole[i].back(), static_cast<char>('0' + i));
    }
    auto cut = composeaddresses(url, std::string(23, 'i'));
    for (const auto &address : cut) {
        EXPECT_EQ(address, cut[0]);
        EXPECT_EQ(address.size(), 255u);
        EXPECT_TRUE(address.ends_with("&value="));
    }
    EXPECT_TRUE(composeaddresses(url, std::string(100, 'i'))[4].ends_with("iii"));
}

TEST(ParseAddress, Parts) {
    struct Case {
        std::string text;
        TAddress expected;
    };
    const Case cases[] = {
        {"http://dev/x?a=1", {"http", false, "", "", "dev", false, "", "/x?a=1"}},
        {"dev", {"http", false, "", "", "dev", false, "", "/"}},
        {"HTTP://dev:8080//p", {"HTTP", false, "", "", "dev", false, "8080", "//p"}},
        {"http://:81/", {"http", false, "", "", "localhost", false, "81", "/"}},
        {"http:///a", {"http", false, "", "", "localhost", false, "", "/a"}},
        {"http://[::1]:8080/a", {"http", false, "", "", "::1", true, "8080", "/a"}},
        {"http://[fe80::1]/", {"http", false, "", "", "fe80::1", true, "", "/"}},
        {"http://user:p%40ss@dev/", {"http", true, "user", "p@ss", "dev", false, "", "/"}},
        {"http://us%3aer@dev", {"http", true, "us:er", "", "dev", false, "", "/"}},
        {"http://u:%zz%4@dev", {"http", true, "u", "%zz%4", "dev", false, "", "/"}},
        {"http://dev/a@b", {"http", false, "", "", "dev", false, "", "/a@b"}},
        {"http://dev:/", {"http", false, "", "", "dev", false, "", "/"}},
        {"http://[]:81/", {"http", false, "", "", "localhost", true, "81", "/"}},
        {"http://u:p@[::1]:80", {"http", true, "u", "p", "::1", true, "80", "/"}},
        {"http://[::1]:/x:1", {"http", false, "", "", "::1", true, "", "/x:1"}},
    };
    for (const Case &c : cases) {
        const auto parsed = parseaddress(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ParseAddress, Refused) {
    for (const char *text :
         {"http://[::1/", "http://[::1]x/", "http://dev:http/", "http://dev:0/",
          "http://dev:65536/", "http://dev:-1/", "http://::1/", "http://a@b:c@dev",
          "http://a:b:80/", "http://[::1]]:80/", "http://[::1]:80:90/", "http://[[::1]]/"})
        EXPECT_FALSE(parseaddress(text)) << text;
}

TEST(RequestText, ExactBytes) {
    struct Case {
        std::string address;
        std::string request;
    };
    const std::string tail = "Keep-Alive: 300\r\n"
                             "Connection: keep-alive\r\n"
                             "User-Agent: DA7DAruz/0.3\r\n"
                             "\r\n";
    const Case cases[] = {
        {"http://dev/cgi-bin/getdata.cgi?uid=a b&c&value=2",
         "GET /cgi-bin/getdata.cgi?uid=a b&c&value=2 HTTP/1.0\r\nHost: dev\r\n" + tail},
        {"http://dev:8080/x", "GET /x HTTP/1.0\r\nHost: dev:8080\r\n" + tail},
        {"http://dev:80/x", "GET /x HTTP/1.0\r\nHost: dev\r\n" + tail},
        {"http://dev:080/x", "GET /x HTTP/1.0\r\nHost: dev:080\r\n" + tail},
        {"http://[::1]:81/", "GET / HTTP/1.0\r\nHost: [::1]:81\r\n" + tail},
        {"http:///", "GET / HTTP/1.0\r\nHost: localhost\r\n" + tail},
        {"http://user:p%40ss@host/",
         "GET / HTTP/1.0\r\nHost: host\r\nAuthorization: Basic dXNlcjpwQHNz\r\n" + tail},
        {"http://user@host/",
         "GET / HTTP/1.0\r\nHost: host\r\nAuthorization: Basic dXNlcjo=\r\n" + tail},
    };
    for (const Case &c : cases)
        EXPECT_EQ(requesttext(*parseaddress(c.address)), c.request) << c.address;
}

} // namespace
