-- The soak's request mix for wrk:
--   wrk ... -s mix.lua URL -- SESSION OID_FILE COOKIE
-- SESSION is a logged-in session number and COOKIE its key as the login's
-- cookie gave it ("tavroN=..."); OID_FILE lists product oids, one a line. Every request carries "Connection: close", as the server closes
-- each connection after its reply anyway.
--
-- An update sends back the form it last read for that product, with the
-- version that form carried. Another connection may have changed the
-- product in between: the server then answers with the version message and
-- the form of the stored version, which the next update uses. Both are
-- 200 replies, so wrk counts neither as an error.

local session
local oids = {}
local pages = 1         -- list pages of the seeded 20 rows
local forms = {}      -- oid -> the POST body of the last form read for it
local formOids = {}   -- the keys of forms, to pick one at random

-- "成功更改產品" and "資料版本錯誤" as the server sends them (Big5).
local updatedTitle = "<title>\xa6\xa8\xa5\x5c\xa7\xf3\xa7\xef\xb2\xa3\xab\x7e</title>"
local versionMessage = "\xb8\xea\xae\xc6\xaa\xa9\xa5\xbb\xbf\xf9\xbb\x7e"
updated, conflicts = 0, 0   -- globals, read by done() through each thread

local statics = { "/style.css", "/common.js", "/introduction.htm", "/login.htm" }

local threads = {}
local nextSeed = 1

function setup(thread)
  thread:set("seed", nextSeed)
  nextSeed = nextSeed + 1
  threads[#threads + 1] = thread
end

function init(args)
  session = args[1]
  for line in io.lines(args[2]) do oids[#oids + 1] = line end
  pages = math.max(1, math.floor(#oids / 20))
  math.randomseed(os.time() * 100 + seed)
  wrk.headers["Connection"] = "close"
  wrk.headers["Cookie"] = args[3]
end

local function anyOid()
  return oids[math.random(#oids)]
end

local function get(path)
  return wrk.format("GET", path)
end

local function publicList()
  return get("/?page=searchProduct&index=" .. (math.random(pages) - 1) * 20)
end

local function staffList()
  return get("/?page=searchProduct&session=" .. session .. "&index=" .. (math.random(pages) - 1) * 20)
end

local function productView()
  return get("/?page=selectProduct&oid=" .. anyOid())
end

local function updateForm()
  return get("/?page=updateProductForm&session=" .. session .. "&oid=" .. anyOid())
end

local function update()
  if #formOids == 0 then return updateForm() end
  local oid = formOids[math.random(#formOids)]
  local body = forms[oid] .. "&totalQuantity=" .. math.random(0, 999)
  return wrk.format("POST", "/", { ["Content-Type"] = "application/x-www-form-urlencoded" }, body)
end

local function static()
  return get(statics[math.random(#statics)])
end

-- Weights out of 100.
local mix = {
  { 25, publicList },
  { 25, productView },
  { 12, staffList },
  { 8, updateForm },
  { 10, update },
  { 20, static },
}

function request()
  local roll = math.random(100)
  for _, entry in ipairs(mix) do
    roll = roll - entry[1]
    if roll <= 0 then return entry[2]() end
  end
end

local function unescape(text)
  return (text:gsub("&lt;", "<"):gsub("&gt;", ">"):gsub("&quot;", '"'):gsub("&#39;", "'"):gsub("&amp;", "&"))
end

local function encode(text)
  return (unescape(text):gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function field(body, pattern)
  local value = body:match(pattern)
  return value and encode(value) or ""
end

-- Keeps the update form (of updateProductForm, or of a version conflict) as
-- the body of the next update of that product.
function response(status, headers, body)
  if status ~= 200 then return end
  if body:find(updatedTitle, 1, true) then updated = updated + 1 return end
  if not body:find("value=updateProduct name=page", 1, true) then return end
  if body:find(versionMessage, 1, true) then conflicts = conflicts + 1 end
  local oid = body:match("value=(%d+) name=oid>")
  local version = body:match("value=(%-?%d+) name=version>")
  if not oid or not version then return end
  if not forms[oid] then formOids[#formOids + 1] = oid end
  forms[oid] = table.concat({
    "page=updateProduct",
    "session=" .. session,
    "oid=" .. oid,
    "version=" .. version,
    "id=" .. field(body, "name=id value='([^']*)'"),
    "category=" .. field(body, "<select name=category>.-<option value=(%d+) selected>"),
    "style=" .. field(body, "<select name=style>.-<option value=(%d+) selected>"),
    "unit=" .. field(body, "<select name=unit>.-<option value=(%d+) selected>"),
    "name=" .. field(body, "name=name size=110 value='([^']*)'"),
    "purchasePrice=" .. field(body, "name=purchasePrice size=110 value='([^']*)'"),
    "salePrice=" .. field(body, "name=salePrice size=110 value='([^']*)'"),
    "website=" .. field(body, "name=website size=110%s+value='([^']*)'"),
    "description=" .. field(body, "<textarea name=description[^>]*>(.-)</textarea>"),
  }, "&")
end

function done(summary, latency, requests)
  local u, c = 0, 0
  for _, thread in ipairs(threads) do
    u = u + thread:get("updated")
    c = c + thread:get("conflicts")
  end
  io.write(string.format("Updates: %d stored, %d version conflicts\n", u, c))
end
