"""The clients of bench/hostile_clients.py, by family. Imports go one way, down this list.

Protocol pieces and tools:
  net           loopback address, socket close with a reset, the descriptor limit
  h2            HTTP/2 frames and HPACK; FrameReader and the readers built on it; h2_connect
  h2_streams    requests on h2c connections: HEADERS, bodies as the windows allow, pump, holds
  h1            HTTP/1.1 on raw sockets: one answer, one request, H1Conn pumped together
  text          the one-line summaries of what the server did
  payloads      request bodies: quotes' pairs, lists of output mints, white space, zeros
  measure       the server process from outside: RSS, descriptors, CPU, the budgets held
Populations of clients:
  probes        honest clients and probers in threads (Honest, SwapProber, QuoteProber)
  senders       large requests looped (Loopers) and uploads trickled or stalled (Trickle)
  readers       slow, bursty and absent readers (SlowDownload, Proxy, SlowReaders, BurstyReaders,
                PacedAnswers, PausedReader, never-reading waves)
Scenarios, by family (items of bench/hostile_clients.sh):
  floods        connections and streams in floods (2, 3, 8, 14, 15)
  heads         request heads and header lists (4, 6, 7, 9, 17, 18, 21, 22)
  bodies        request bodies held open or trickled (5, 10, 11, 13, 16, 19)
  slow_answers  answers held behind windows or slow reading (12, 20)
  budgets       memory the request budget misses or that clients hold in it (23-28)
  listener      handlers gated, answers unread, work thrown away, memory given back (29-34)
  honest        honest clients beside large requests and slow or absent readers (35-40)
  give_way      who gives way under memory pressure (41-48)
The monitor and its table are in monitor.
"""
