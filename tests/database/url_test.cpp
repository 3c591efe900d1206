// Database URLs as users see them (masked) and as the client library gets them (keywords).
#include "database/url.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "config/defaults.h"
#include "database/conninfo.h"

namespace dv::database {
namespace {

std::map<std::string, std::string> AsMap(const ConnParams& p) {
  std::map<std::string, std::string> m;
  for (const auto& e : p) m[e.key] = e.value;
  return m;
}

TEST(SanitizeDBURL, MasksUserInformationAndSecretParameters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"postgres://user:secret@localhost:5432/db?sslmode=disable",
       "postgres://***:***@localhost:5432/db?sslmode=disable"},
      {"postgres://user@localhost/db", "postgres://***:***@localhost/db"},
      {"postgres://localhost:5432/db?sslmode=disable",
       "postgres://localhost:5432/db?sslmode=disable"},
      {"postgres://user:pa%zzss@host/db", "[invalid URL]"},
      {"postgres://user:secret@host:port/db", "[invalid URL]"},
      {"postgres://user:secret@host/db\n", "[invalid URL]"},
      {config::kDefaultDatabaseURL,
       "postgres://***:***@localhost:23432/dorvelanth?sslmode=disable&search_path=dorvelanth,"
       "lantmateriet,scb,bolagsverket,public"},
      // The password may itself hold "@": the last "@" ends the user information.
      {"postgres://user:p@ss@host/db", "postgres://***:***@host/db"},
      {"postgresql://u:p@[::1]:5432/db", "postgresql://***:***@[::1]:5432/db"},
      {"postgres://localhost/db?password=secret&sslmode=require",
       "postgres://localhost/db?password=***&sslmode=require"},
      {"postgres://u:p@h/db?sslpassword=x&search_path=a,b",
       "postgres://***:***@h/db?sslpassword=***&search_path=a,b"},
      {"host=db user=u password=secret dbname=x", "host=db user=u password=*** dbname=x"},
      {"host=db password = 'a b\\'c' port=5", "host=db password = *** port=5"},
      {"host=db password='unterminated", "[invalid URL]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeDBURL(c.in), c.want) << c.in;
}

TEST(SplitSecrets, MovesEverySecretOutOfTheURL) {
  struct Case {
    std::string in, url;
    std::vector<std::pair<std::string, std::string>> secrets;
  };
  const Case cases[] = {
      {"postgresql://u:secret@h/db?sslmode=disable",
       "postgresql://u@h/db?sslmode=disable",
       {{"password", "secret"}}},
      {"postgresql://u@h/db", "postgresql://u@h/db", {}},
      {"postgresql://u@h/db?password=s%20x&sslmode=disable",
       "postgresql://u@h/db?sslmode=disable",
       {{"password", "s x"}}},
      {"postgresql://u:p%40ss@h:5/db", "postgresql://u@h:5/db", {{"password", "p@ss"}}},
      // The key's password is a secret too; a query password comes after the user's.
      {"postgresql://u:a@h/db?sslpassword=k%26y&sslkey=%2Fk.pem&password=b",
       "postgresql://u@h/db?sslkey=%2Fk.pem",
       {{"password", "a"}, {"sslpassword", "k&y"}, {"password", "b"}}},
      {"not a url %zz", "not a url %zz", {}},
  };
  for (const auto& c : cases) {
    auto [url, secrets] = SplitSecrets(c.in);
    EXPECT_EQ(url, c.url) << c.in;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : secrets) got.emplace_back(s.key, s.value);
    EXPECT_EQ(got, c.secrets) << c.in;
  }
}

TEST(ConninfoToUrl, KeepsEveryParameterInItsPlace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"host=db.example port=5433 user=admin password='s3 cr\\'et' dbname=dorvelanth "
       "sslmode=require",
       "postgresql://admin:s3%20cr%27et@db.example:5433/dorvelanth?sslmode=require"},
      {"host=h password=pw", "postgresql://h/?password=pw"},
      // A socket directory or a host list stays a parameter; so does a database name with "/".
      {"host=/run/postgresql dbname=x", "postgresql:///x?host=%2Frun%2Fpostgresql"},
      {"host=a,b port=1,2 dbname=a/b", "postgresql:///?dbname=a%2Fb&host=a%2Cb&port=1%2C2"},
      {"host=::1 port=5 user=u", "postgresql://u@[::1]:5/"},
      // The last of a repeated keyword counts, as for the client library.
      {"sslmode=disable host = h  sslmode=require", "postgresql://h/?sslmode=require"},
  };
  for (const auto& c : cases) {
    auto u = ConninfoToUrl(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(*u, c.want) << c.in;
    // The client library reads the URL as it read the connection string.
    auto from_text = ConnectionParams(c.in);
    auto from_url = ConnectionParams(*u);
    ASSERT_TRUE(from_text.ok() && from_url.ok()) << c.in;
    EXPECT_EQ(AsMap(*from_url), AsMap(*from_text)) << c.in;
  }
  auto bad = ConninfoToUrl("host=db password='s3cret");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "unterminated quoted value in connection string");
  EXPECT_TRUE(IsConninfo("host=db"));
  EXPECT_FALSE(IsConninfo("postgres://h/db?sslmode=disable"));
  EXPECT_FALSE(IsConninfo("postgres:db"));
}

TEST(Query, ParsesAndEncodesLikeAForm) {
  auto q = ParseQuery("b=2&a=x+y&a=%C3%A5&bad=%zz&semi=1;2&flag");
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1].value, "x y");
  EXPECT_EQ(q[2].value, "\xC3\xA5");
  EXPECT_EQ(q[3].key, "flag");
  EXPECT_EQ(EncodeQuery(q), "a=x+y&a=%C3%A5&b=2&flag=");
  EXPECT_EQ(QueryEscape("a b/c~d"), "a+b%2Fc~d");
}

TEST(ConnectionParams, TranslatesURLsForTheClientLibrary) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> want;
  };
  const std::string fixed = "-c DateStyle=ISO,MDY";
  const Case cases[] = {
      {config::kDefaultDatabaseURL,
       {{"host", "localhost"},
        {"port", "23432"},
        {"user", "dorvelanth"},
        {"dbname", "dorvelanth"},
        {"sslmode", "disable"},
        {"options", "-c search_path=dorvelanth,lantmateriet,scb,bolagsverket,public " + fixed}}},
      {"postgres://u:p%40ss@h1:5432,h2:5433/db",
       {{"host", "h1,h2"},
        {"port", "5432,5433"},
        {"user", "u"},
        {"password", "p@ss"},
        {"dbname", "db"},
        {"options", fixed}}},
      {"postgresql://[::1]:6000/db",
       {{"host", "::1"}, {"port", "6000"}, {"dbname", "db"}, {"options", fixed}}},
      // A socket directory goes in the query.
      {"postgres:///db?host=/var/run/postgresql",
       {{"host", "/var/run/postgresql"}, {"dbname", "db"}, {"options", fixed}}},
      {"postgres://h/db?search_path=my%20schema,public&application_name=imp",
       {{"host", "h"},
        {"dbname", "db"},
        {"application_name", "imp"},
        {"options", "-c search_path=my\\ schema,public " + fixed}}},
      {"postgres://h/db?options=-c%20work_mem%3D64MB&statement_timeout=5s&connect_timeout=3",
       {{"host", "h"},
        {"dbname", "db"},
        {"connect_timeout", "3"},
        {"options", "-c work_mem=64MB -c statement_timeout=5s " + fixed}}},
      {"host=h port=5 dbname='my db' search_path=x",
       {{"host", "h"},
        {"port", "5"},
        {"dbname", "my db"},
        {"options", "-c search_path=x " + fixed}}},
      {"", {{"options", fixed}}},
  };
  for (const auto& c : cases) {
    auto p = ConnectionParams(c.url);
    ASSERT_TRUE(p.ok()) << c.url << ": " << p.error().Message();
    auto got = AsMap(*p);
    // Every session reads UTF-8 and names the program unless the URL names itself.
    EXPECT_EQ(got["client_encoding"], "UTF8") << c.url;
    got.erase("client_encoding");
    if (!c.want.count("application_name")) {
      EXPECT_EQ(got["fallback_application_name"], "dorvelanth") << c.url;
      got.erase("fallback_application_name");
    }
    EXPECT_EQ(got, c.want) << c.url;
  }
}

TEST(ConnectionParams, RefusesBadURLsWithoutRepeatingSecrets) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"mysql://u:s3cret@h/db", "invalid database URL: unsupported scheme \"mysql\""},
      {"postgres://u:s3cret@h:port/db", "invalid database URL: invalid port \":port\" after host"},
      {"postgres://u:s3cret%zz@h/db", "invalid database URL: invalid percent-escape in URL"},
      {"postgres://u:s3cret@h/db?bad-name=1",
       "invalid database URL: bad parameter name \"bad-name\""},
      {"host=h s3cret", "invalid database URL: missing \"=\" after a key in connection string"},
  };
  for (const auto& c : cases) {
    auto p = ConnectionParams(c.url);
    ASSERT_FALSE(p.ok()) << c.url;
    EXPECT_EQ(p.error().Message(), c.want);
    EXPECT_EQ(p.error().Message().find("s3cret"), std::string::npos);
  }
}

TEST(Url, RendersWhatItParsed) {
  for (const std::string s : {"postgres://u:p%40ss@h:5432/db?x=1#frag", "postgres:///db",
                              "postgres://h", "postgresql://u@[::1]:5432/d%20b?a=b"}) {
    auto u = ParseUrl(s);
    ASSERT_TRUE(u.ok()) << s;
    EXPECT_EQ(RenderUrl(*u), s);
  }
  auto u = ParseUrl("postgres://u:p%40ss@h:5432/d%20b?x=1");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->username, "u");
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "h:5432");
  EXPECT_EQ(u->path, "/d b");
  EXPECT_EQ(u->raw_query, "x=1");
}

}  // namespace
}  // namespace dv::database
