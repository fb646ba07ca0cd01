# CDF of delay lateness: gnuplot -e "dir='DATA'; out='PNG'" bench/delay_cdf.gp
set terminal pngcairo size 900,560 font ",11"
set output out
set title "Delayed messages: lateness (sent - due), cumulative"
set xlabel "lateness [ms] (log scale)"
set ylabel "fraction of messages"
set logscale x
set xrange [0.001:100]
set yrange [0:1.001]
set grid
set key below
set arrow from 0.5, graph 0 to 0.5, graph 1 nohead dashtype 2 lc rgb "red"
set label "goal p99 < 0.5 ms" at 0.55, graph 0.5 tc rgb "red"
set arrow from graph 0, first 0.99 to graph 1, first 0.99 nohead dashtype 3 lc rgb "gray40"
set label "p99" at 0.0012, first 0.965 tc rgb "gray40"
n(f) = system(sprintf("wc -l < '%s'", f)) + 0
f1 = dir."/lateness_timerservice.txt"
f2 = dir."/lateness_timerservice_fifo.txt"
f3 = dir."/lateness_qtimer.txt"
n1 = n(f1); n2 = n(f2); n3 = n(f3)
clip(x) = x < 0.001 ? 0.001 : x
plot f1 using (clip($1)):(($0 + 1) / n1) with lines lw 2 title "TimerService (own thread)", \
     f2 using (clip($1)):(($0 + 1) / n2) with lines lw 2 title "TimerService at SCHED\\_FIFO", \
     f3 using (clip($1)):(($0 + 1) / n3) with lines lw 2 title "QTimer PreciseTimer on busy UI thread"
