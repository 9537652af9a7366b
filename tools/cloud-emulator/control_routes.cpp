// The control endpoint: faults, gates and the request log steered over HTTP
// from the same machine (a person trying the sandbox, a script), under
// /emulator/. These requests are neither recorded nor hit by faults.
#include "emulator_impl.h"

#include <algorithm>

namespace kestrin::emulator {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Every fault kind by its name on the endpoint. A new kind is one line here
// (and one in fault_of_kind when its C++ form sets defaults; when it has a
// setting of its own, one line in each of fault_from_json and fault_to_json).
const std::vector<std::pair<std::string, Fault::Kind>> FAULT_KINDS = {
    {"status", Fault::Kind::Status},
    {"slow", Fault::Kind::Slow},
    {"drop", Fault::Kind::Drop},
    {"malformed", Fault::Kind::Malformed},
    {"answer", Fault::Kind::Answer},
    {"endless", Fault::Kind::Endless},
    {"cut", Fault::Kind::Cut},
    {"hang", Fault::Kind::Hang},
    {"gate", Fault::Kind::Gate},
    {"lose_answer", Fault::Kind::Lose},
    {"expire_token", Fault::Kind::ExpireToken},
    {"expire_session", Fault::Kind::ExpireSession},
    {"no_progress", Fault::Kind::NoProgress},
};

const std::vector<std::pair<std::string, Fault::Connection>> CONNECTIONS = {
    {"any", Fault::Connection::Any}, {"fresh", Fault::Connection::Fresh}, {"reused", Fault::Connection::Reused}};

// The members a description may have; anything else is a mistake to report.
const std::vector<std::string> FAULT_MEMBERS = {"kind",     "status", "reason",     "delay_ms", "body",
                                                "location", "path",   "method",     "keep",     "after",
                                                "times",    "share",  "connection", "handled",  "retry_after"};

std::string kind_names() {
  std::string names;
  for (const auto &[name, kind] : FAULT_KINDS) names += (names.empty() ? "" : ", ") + name;
  return names;
}

// A fault of that kind with the defaults its C++ form gives it (an expired
// token answers 401 authError, an expired session 404, no progress 308).
Fault fault_of_kind(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::Lose:
      return Fault::lose_answer();
    case Fault::Kind::ExpireToken:
      return Fault::expire_token();
    case Fault::Kind::ExpireSession:
      return Fault::expire_session();
    case Fault::Kind::NoProgress:
      return Fault::no_progress();
    default: {
      Fault f;
      f.kind = kind;
      return f;
    }
  }
}

// Missing members keep the defaults of Fault; a member of the wrong type
// throws json::exception, which the route answers with 400.
Fault fault_from_json(const json &d) {
  if (!d.is_object()) throw std::invalid_argument("a fault is a JSON object");
  for (const auto &member : d.items()) {
    if (std::find(FAULT_MEMBERS.begin(), FAULT_MEMBERS.end(), member.key()) == FAULT_MEMBERS.end()) {
      throw std::invalid_argument("unknown member \"" + member.key() + "\"");
    }
  }
  const std::string kind = d.value("kind", std::string());
  const auto named =
      std::find_if(FAULT_KINDS.begin(), FAULT_KINDS.end(), [&](const auto &k) { return k.first == kind; });
  if (named == FAULT_KINDS.end()) throw std::invalid_argument("unknown kind \"" + kind + "\"; kinds: " + kind_names());
  Fault f = fault_of_kind(named->second);
  f.status = d.value("status", f.status);
  f.reason = d.value("reason", f.reason);
  f.delay = std::chrono::milliseconds(d.value("delay_ms", static_cast<long long>(f.delay.count())));
  f.body = d.value("body", f.body);
  f.location = d.value("location", f.location);
  f.path_prefix = d.value("path", f.path_prefix);
  f.method = d.value("method", f.method);
  f.keep = d.value("keep", f.keep);
  f.skip = d.value("after", f.skip);
  f.count = d.value("times", f.count);
  f.share = d.value("share", f.share);
  const std::string connection = d.value("connection", std::string("any"));
  const auto which =
      std::find_if(CONNECTIONS.begin(), CONNECTIONS.end(), [&](const auto &c) { return c.first == connection; });
  if (which == CONNECTIONS.end()) {
    throw std::invalid_argument("unknown connection \"" + connection + "\"; connections: any, fresh, reused");
  }
  f.connection = which->second;
  f.handle_first = d.value("handled", f.handle_first);
  if (d.contains("retry_after") && !d.at("retry_after").is_null()) {
    f.retry_after_seconds = std::chrono::seconds(d.at("retry_after").get<long long>());
  }
  return f;
}

ojson fault_to_json(const ActiveFault &active) {
  const Fault &f = active.fault;
  const auto named =
      std::find_if(FAULT_KINDS.begin(), FAULT_KINDS.end(), [&](const auto &k) { return k.second == f.kind; });
  const auto which =
      std::find_if(CONNECTIONS.begin(), CONNECTIONS.end(), [&](const auto &c) { return c.second == f.connection; });
  const std::string connection_name = which == CONNECTIONS.end() ? std::string("?") : which->first;
  return {{"kind", named == FAULT_KINDS.end() ? std::string("?") : named->first},
          {"status", f.status},
          {"reason", f.reason},
          {"delay_ms", f.delay.count()},
          {"body", f.body},
          {"location", f.location},
          {"path", f.path_prefix},
          {"method", f.method},
          {"keep", f.keep},
          {"after", f.skip},
          {"times", f.count},
          {"share", f.share},
          {"connection", connection_name},
          {"handled", f.handle_first},
          {"retry_after", f.retry_after_seconds ? ojson(f.retry_after_seconds->count()) : ojson(nullptr)},
          {"hits", active.hits}};
}

ojson request_to_json(const RecordedRequest &r) {
  ojson headers = ojson::array();
  for (const auto &[name, value] : r.headers) headers.push_back({name, value});
  // A body that is no UTF-8 text (a photo) is given by its size only.
  ojson body;
  try {
    body = ojson(r.body).dump();  // throws on invalid UTF-8
    body = r.body;
  } catch (const json::exception &) {
    body = nullptr;
  }
  return {{"method", r.method}, {"path", r.path}, {"query", r.query},
          {"headers", headers}, {"body", body},   {"body_size", r.body.size()}};
}

void answer(httplib::Response &res, const ojson &body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(2) + "\n", "application/json; charset=UTF-8");
}

bool from_loopback(const httplib::Request &req) {
  return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

}  // namespace

void CloudEmulator::Impl::add_control_routes() {
  // Only a client on this machine may steer the emulator.
  auto control = [this](const std::string &method, const std::string &path, Handler handler) {
    auto guarded = [handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
      if (!from_loopback(req)) {
        answer(res, {{"error", "the control endpoint answers this machine only"}}, 403);
        return;
      }
      try {
        handler(req, res);
      } catch (const std::exception &e) {
        answer(res, {{"error", e.what()}}, 400);
      }
    };
    if (method == "GET")
      server.Get(path, guarded);
    else if (method == "POST")
      server.Post(path, guarded);
    else if (method == "DELETE")
      server.Delete(path, guarded);
  };

  control("GET", "/emulator/faults", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    ojson list = ojson::array();
    for (const ActiveFault &active : faults) list.push_back(fault_to_json(active));
    answer(res, {{"faults", list}, {"kinds", kind_names()}});
  });

  // One fault, or an array of them, added in order.
  control("POST", "/emulator/faults", [this](const httplib::Request &req, httplib::Response &res) {
    const json body = json::parse(req.body);
    std::vector<Fault> added;
    for (const json &d : body.is_array() ? body : json::array({body})) added.push_back(fault_from_json(d));
    std::lock_guard lock(mutex);
    for (Fault &f : added) faults.push_back(ActiveFault{std::move(f)});
    answer(res, {{"added", added.size()}, {"faults", faults.size()}});
  });

  control("DELETE", "/emulator/faults", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    open_gates_locked();
    faults.clear();
    answer(res, {{"faults", 0}});
  });

  // The log, oldest first; ?path=PREFIX keeps the requests to those paths.
  control("GET", "/emulator/requests", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string prefix = req.get_param_value("path");
    std::lock_guard lock(mutex);
    ojson list = ojson::array();
    for (const RecordedRequest &r : recorded) {
      if (r.path.compare(0, prefix.size(), prefix) == 0) list.push_back(request_to_json(r));
    }
    answer(res, {{"requests", list}});
  });

  control("DELETE", "/emulator/requests", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    recorded.clear();
    answer(res, {{"requests", 0}});
  });

  control("GET", "/emulator/gates", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    answer(res, {{"held", held}});
  });

  control("POST", "/emulator/gates/open", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const std::size_t released = held;
    open_gates_locked();
    answer(res, {{"released", released}});
  });
}

}  // namespace kestrin::emulator
