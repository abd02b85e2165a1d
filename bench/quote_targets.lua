-- wrk script of bench/quote_load.sh: GET /quote over the targets of a file (one a line), each
-- connection's requests taken in turn from the list.
local targets = {}
local next_target = 0

function init(args)
  for line in io.lines(args[1]) do
    targets[#targets + 1] = line
  end
end

function request()
  next_target = next_target % #targets + 1
  return wrk.format("GET", targets[next_target])
end
